#!/usr/bin/env bash
# cellcut-export against the ImageMagick export it replaced (bench/export_magick.sh), side
# by side on the same frames: the large sprite's 1,000 frames of 257 x 257 with -pal
# alone (a palette's colours) and with -skill -blur (more than 256 colours a frame), and
# the small sprite's 16 frames, each at one job and at one job per core; the PNG frames,
# the sheet and the GIF timed apart. Also the RGBA frames against libspng alone on the
# same frames (cellcut_export_floor), the sizes of every file against ImageMagick's, the
# indexed PNG frames and sheets of the -pal frames, of the small ones and of the large
# sprite with -skill (no -blur: its colours fit a palette, and no filter is best for
# them) against ImageMagick's PNG8 and libspng alone with no filter, and GIF exports run
# side by side under load, none of which may fail.
#
#   bench/export.sh BUILD WORK RUNS
#
# BUILD is a Release build with the benchmarks (scripts/bench's build-bench), WORK an empty
# folder on a fast disk; cellcut-export runs RUNS times (the median is shown), ImageMagick
# three times at one job per core and once at one job. Goal lines start with "goal: " and
# say "met" or "MISSED". Exit status 0 when every run went through.
set -u
if [ $# -ne 3 ]; then
  echo "usage: bench/export.sh BUILD WORK RUNS" >&2
  exit 2
fi
bin=$1
work=$2
runs=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export_bin=$bin/cellcut-export
floor=$bin/bench/cellcut_export_floor
runner=$bin/bench/cellcut_bench_run
magick=$here/export_magick.sh
cores=$(nproc 2>/dev/null || echo 2)

fail() {
  echo "bench/export.sh: $*" >&2
  exit 1
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# timed FOLDER JOBS PROGRAM ARGS...: one run in FOLDER with JOBS threads, cellcut-export's
# (CELLCUT_JOBS) or the ImageMagick export's: CELLCUT_EXPORT_JOBS runs of ImageMagick at
# once, and at one job ImageMagick's own threads held to one too (it is built with OpenMP
# and takes a thread per core by itself: MAGICK_THREAD_LIMIT, OMP_NUM_THREADS); at one job
# per core it takes as many as it likes, as it does by default. Sets seconds. A failed
# run ends the benchmark.
timed() {
  local folder=$1 jobs=$2 limits=()
  shift 2
  if ((jobs == 1)); then
    limits=(MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1)
  fi
  if ! (cd "$folder" && env CELLCUT_JOBS="$jobs" CELLCUT_EXPORT_JOBS="$jobs" "${limits[@]}" "$runner" "$work/result" "$@" \
    >"$work/run.log" 2>&1); then
    cat "$work/run.log" >&2
    fail "$* failed in $folder"
  fi
  seconds=$(sed -n 's/.* run=\([0-9.]*\).*/\1/p' "$work/result")
}

# The frames: the tool's images of each sprite, in a folder for cellcut-export and a copy
# for ImageMagick.
make_frames() {
  local name=$1 sprite=$2
  shift 2
  mkdir -p "$work/$name" "$work/$name-magick"
  (cd "$work/$name" && "$bin/cellcut" "$sprite" "$@" -nowindow >/dev/null) || fail "cellcut $sprite $* failed"
  cp "$work/$name"/out-*.tga "$work/$name-magick/"
}
mkdir -p "$work/sprites/large" "$work/sprites/small"
if ! "$bin/bench/cellcut_bench_sprite" large 1000 "$work/sprites/large" ||
  ! "$bin/bench/cellcut_bench_sprite" small 16 "$work/sprites/small"; then
  fail "the sprites could not be made"
fi
make_frames pal "$work/sprites/large/sprite.dc6" -pal "$work/sprites/large/pal.dat"
make_frames blur "$work/sprites/large/sprite.dc6" -pal "$work/sprites/large/pal.dat" -skill -blur
make_frames small "$work/sprites/small/sprite.dc6" -pal "$work/sprites/small/pal.dat"
make_frames skill "$work/sprites/large/sprite.dc6" -pal "$work/sprites/large/pal.dat" -skill

goals=()
goal() {
  goals+=("goal: $1: $2")
  echo "   goal: $1: $2"
}

# The results of one format in FOLDER, for the size comparison.
results_of() {
  case $2 in
    --png) printf '%s\n' "$1"/out-*.png ;;
    --sheet) echo "$1/sheet.png" ;;
    --gif) echo "$1/anim.gif" ;;
  esac
}

# compare_sizes SET FORMAT: total bytes of cellcut-export's and ImageMagick's files, and
# how many of cellcut-export's are larger than ImageMagick's of the same name.
compare_sizes() {
  local set=$1 format=$2 ours theirs larger=0 total_ours=0 total_theirs=0 a b
  while IFS= read -r ours; do
    theirs=$work/$set-magick/${ours##*/}
    a=$(stat -c %s "$ours") b=$(stat -c %s "$theirs") || fail "no $theirs"
    total_ours=$((total_ours + a))
    total_theirs=$((total_theirs + b))
    if ((a > b)); then
      larger=$((larger + 1))
    fi
  done < <(results_of "$work/$set" "$format")
  echo "   $set $format sizes: cellcut-export $total_ours bytes, ImageMagick $total_theirs bytes, $larger file(s) larger than ImageMagick's"
  if ((larger == 0)); then
    goal "$set $format no file larger than ImageMagick's" met
  else
    goal "$set $format no file larger than ImageMagick's ($larger larger, $total_ours against $total_theirs bytes)" MISSED
  fi
}

echo "== cellcut-export against the ImageMagick export ($cores cores; medians of $runs runs of cellcut-export, of 3 of ImageMagick at $cores jobs, 1 at one job)"
echo "   ImageMagick's threads: $(/usr/bin/convert -list resource | sed -n 's/^ *Thread: *//p') a run at $cores jobs," \
  "$(MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 /usr/bin/convert -list resource | sed -n 's/^ *Thread: *//p') at one job"
for set in pal blur small; do
  for jobs in 1 "$cores"; do
    magick_runs=3
    if ((jobs == 1)); then
      magick_runs=1
    fi
    for format in --png --sheet --gif; do
      ours=() theirs=()
      # one sheet of the whole grid, as ImageMagick's, not sheets within a texture limit
      limit=()
      if [ "$format" = --sheet ]; then
        limit=(--max-size 65536)
      fi
      for ((k = 0; k < runs; k++)); do
        timed "$work/$set" "$jobs" "$export_bin" . "$format" "${limit[@]}"
        ours+=("$seconds")
      done
      for ((k = 0; k < magick_runs; k++)); do
        timed "$work/$set-magick" "$jobs" bash "$magick" . "$format"
        theirs+=("$seconds")
      done
      o=$(median "${ours[@]}")
      t=$(median "${theirs[@]}")
      ratio=$(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.1f", t / o }')
      printf '   %-5s %2d job(s) %-7s ImageMagick %8.3f s  cellcut-export %7.3f s  %6.1f x\n' "$set" "$jobs" "$format" "$t" "$o" "$ratio"
      want=""
      case $format in
        --gif) want=10 ;;
        --sheet) want=5 ;;
        --png) [ "$set" != blur ] && want=3 ;;
      esac
      if [ -n "$want" ]; then
        verdict=$(awk -v r="$ratio" -v w="$want" 'BEGIN { print (r >= w ? "met" : "MISSED") }')
        goal "$set $format at $jobs job(s) $ratio x faster than ImageMagick (>= $want x)" "$verdict"
      fi
      if [ "$set" = blur ] && [ "$format" = --png ]; then
        floors=()
        for ((k = 0; k < runs; k++)); do
          timed "$work/$set" "$jobs" "$floor" . "$jobs"
          floors+=("$seconds")
        done
        f=$(median "${floors[@]}")
        fr=$(awk -v o="$o" -v f="$f" 'BEGIN { printf "%.3f", o / f }')
        printf '   %-5s %2d job(s) --png   libspng alone %8.3f s  cellcut-export / libspng alone %s\n' "$set" "$jobs" "$f" "$fr"
        goal "$set RGBA PNG frames at $jobs job(s) $fr x libspng alone (<= 1.2)" \
          "$(awk -v r="$fr" 'BEGIN { print (r <= 1.2 ? "met" : "MISSED") }')"
        # the floor's files are not the export's: write them again for the sizes
        timed "$work/$set" "$jobs" "$export_bin" . --png
      fi
      if ((jobs == cores)); then
        compare_sizes "$set" "$format"
      fi
    done
  done
done

# Indexed PNG frames against ImageMagick's PNG8 of the same frames (mogrify, as
# bench/export_magick.sh runs it, a run per core) and libspng alone with no filter
# (cellcut_export_floor --indexed); the indexed sheet against libspng's of its own lines
# with no filter, at zlib's memory level 8 and at 9 (ImageMagick's way: ImageMagick's
# own limits refuse a sheet of a thousand large frames), and the small sprite's sheet
# against ImageMagick's PNG8 of it too.
# png8_chunk START SIZE FOLDER FRAMES...: ImageMagick's PNG8 of some of the frames.
png8_chunk() {
  local start=$1 size=$2 to=$3
  shift 3
  local frames=("$@")
  MAGICK_THREAD_LIMIT=1 /usr/bin/mogrify -path "$to" -format png -auto-orient +repage -strip \
    -define png:exclude-chunk=date,time -define png:format=png8 "${frames[@]:start:size}"
}
# total_of FILES...: their bytes together.
total_of() {
  local total=0 f
  for f in "$@"; do
    total=$((total + $(stat -c %s "$f")))
  done
  echo "$total"
}
ratio_of() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'
}
echo
echo "== indexed PNG frames and sheets against ImageMagick's PNG8 and libspng alone (no filter)"
for set in pal skill small; do
  (cd "$work/$set" && rm -f out-*.png sheet*.png && CELLCUT_JOBS=$cores "$export_bin" . --png --sheet --max-size 65536 \
    >"$work/run.log" 2>&1) || { cat "$work/run.log" >&2; fail "cellcut-export --png --sheet failed in $set"; }
  [ "$(od -An -tu1 -j25 -N1 "$work/$set/out-000.png" | tr -d ' ')" = 3 ] || fail "the $set PNG frames are not indexed"
  mkdir -p "$work/$set-png8" "$work/$set-spng"
  ln -sf "$work/$set"/out-*.tga "$work/$set-spng/"
  "$floor" "$work/$set-spng" "$cores" --indexed || fail "libspng alone failed on the $set frames"
  mapfile -t tgas < <(cd "$work/$set-magick" && printf '%s\n' out-*.tga)
  size=$(((${#tgas[@]} + cores - 1) / cores))
  pids=()
  for ((start = 0; start < ${#tgas[@]}; start += size)); do
    (cd "$work/$set-magick" && png8_chunk "$start" "$size" "$work/$set-png8" "${tgas[@]}") &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || fail "ImageMagick's PNG8 failed on the $set frames"
  done
  n_ours=0 n_magick=0 n_spng=0 larger=0
  for name in "${tgas[@]}"; do
    png=${name%.tga}.png
    a=$(stat -c %s "$work/$set/$png") b=$(stat -c %s "$work/$set-png8/$png") c=$(stat -c %s "$work/$set-spng/$png") ||
      fail "no $png of every kind for $set"
    n_ours=$((n_ours + a)) n_magick=$((n_magick + b)) n_spng=$((n_spng + c))
    if ((a > b)); then
      larger=$((larger + 1))
    fi
  done
  printf '   %-5s %4d frames: cellcut-export %9d bytes, ImageMagick PNG8 %9d (%s x), libspng no filter %9d (%s x); %d file(s) larger than ImageMagick'"'"'s\n' \
    "$set" "${#tgas[@]}" "$n_ours" "$n_magick" "$(ratio_of "$n_ours" "$n_magick")" "$n_spng" "$(ratio_of "$n_ours" "$n_spng")" "$larger"
  verdict=MISSED
  ((larger == 0)) && verdict=met
  goal "$set indexed PNG frames no larger than ImageMagick's PNG8 ($(ratio_of "$n_ours" "$n_magick") x in all, $larger file(s) larger; $(ratio_of "$n_ours" "$n_spng") x libspng with no filter)" "$verdict"
  sheet=$work/$set/sheet.png
  if ! "$floor" --again "$sheet" "$work/$set-spng/sheet-8.png" 8 ||
    ! "$floor" --again "$sheet" "$work/$set-spng/sheet-9.png" 9; then
    fail "libspng could not write the $set sheet again"
  fi
  n_ours=$(total_of "$sheet") n_spng=$(total_of "$work/$set-spng/sheet-8.png") n_magick=$(total_of "$work/$set-spng/sheet-9.png")
  line="cellcut-export $n_ours bytes, libspng no filter $n_spng ($(ratio_of "$n_ours" "$n_spng") x), ImageMagick's way $n_magick ($(ratio_of "$n_ours" "$n_magick") x)"
  verdict=$( ((n_ours <= n_magick)) && echo met || echo MISSED)
  if [ "$set" = small ]; then
    MAGICK_THREAD_LIMIT=1 /usr/bin/convert "$sheet" -strip -define png:exclude-chunk=date,time "PNG8:$work/$set-png8/sheet.png" ||
      fail "ImageMagick's PNG8 failed on the small sheet"
    n_theirs=$(total_of "$work/$set-png8/sheet.png")
    line="$line, ImageMagick PNG8 $n_theirs ($(ratio_of "$n_ours" "$n_theirs") x)"
    ((n_ours <= n_theirs)) || verdict=MISSED
  fi
  echo "   $set sheet: $line"
  goal "$set indexed sheet no larger than ImageMagick's ($(ratio_of "$n_ours" "$n_magick") x its way; $(ratio_of "$n_ours" "$n_spng") x libspng with no filter)" "$verdict"
  rm -rf "$work/$set-png8" "$work/$set-spng"
done

# Under load: five GIF exports of the -skill -blur frames at once, each with a thread per
# core, over links to the same frames.
loaded=5
echo
echo "== under load: $loaded exports of the -skill -blur frames at once (--gif), $cores threads each"
failed=0
pids=()
for ((k = 0; k < loaded; k++)); do
  mkdir -p "$work/load$k"
  for frame in "$work/blur"/out-*.tga; do
    ln -s "$frame" "$work/load$k/${frame##*/}"
  done
done
start=$(date +%s.%N)
for ((k = 0; k < loaded; k++)); do
  (cd "$work/load$k" && CELLCUT_JOBS=$cores "$export_bin" . --gif >out.log 2>err.log) &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=$((failed + 1))
done
end=$(date +%s.%N)
said=0
for ((k = 0; k < loaded; k++)); do
  if [ -s "$work/load$k/err.log" ] || [ ! -s "$work/load$k/anim.gif" ]; then
    said=$((said + 1))
  fi
done
awk -v a="$start" -v b="$end" -v n="$loaded" -v f="$failed" 'BEGIN { printf "   %d exports in %.2f s, %d failed\n", n, b - a, f }'
if ((failed == 0 && said == 0)); then
  goal "no failure under load ($loaded GIF exports at once)" met
else
  goal "no failure under load ($failed of $loaded failed, $said without a GIF or with a line on standard error)" MISSED
fi
rm -rf "$work"/load*
exit 0
