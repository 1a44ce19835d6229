#!/usr/bin/env bash
# The export as it was before cellcut-export, over ImageMagick, kept for scripts/bench to
# time against it and nothing else: no program or script of the project runs it.
# Turns the frames a run of cellcut wrote (out-NNN.tga) into the formats other programs
# take: PNG frames, one sprite sheet and one animated GIF, right way up, with ImageMagick.
#
#   bench/export_magick.sh DIR [--png] [--sheet [COLUMNS]] [--gif [DELAY]]
#
# Writes beside the frames in DIR:
#   --png              out-NNN.png for every out-NNN.tga: same size, transparent where the
#                      frame is, the top line first
#   --sheet [COLUMNS]  sheet.png, every frame in frame-index order on a grid of COLUMNS
#                      columns (default: the square root of the frame count, rounded up),
#                      left to right and then top to bottom, and sheet.txt, which gives
#                      the cell size, the columns, the rows, the frame count and the first
#                      and last frame index as key=value lines
#   --gif [DELAY]      anim.gif, every frame in frame-index order, DELAY hundredths of a
#                      second each (default 10), looping forever, each frame replacing the
#                      last, undrawn pixels transparent; the colours exact when the frames
#                      hold at most 256 between them (the transparent one included), else
#                      each frame has a palette of its own, exact up to 255 colours
# With no flag it writes all three. A value after --sheet or --gif is taken as theirs only
# when it is a number (so a folder named 12 goes first: bench/export_magick.sh 12 --sheet).
#
# The frames are ordered by the number in their names, never by the shell's name order
# (out-999.tga, out-1000.tga). A file out-*.tga whose name is not a frame name as cellcut
# writes it (out-12a.tga, out-.tga, out-01.tga, out-0001.tga) stops the export: it is
# either not a frame or would be put in the wrong place. A frame missing from the middle
# of the numbers is skipped; the sheet's cells follow the frames present.
#
# Every result is written in a work folder in DIR (.cellcut-export-XXXXXX, removed at the
# end) and then renamed, so a failure leaves no part-written sheet.png or anim.gif. A failure prints one line on standard
# error and ends with status 1: no out-NNN.tga in DIR, a name that is not a frame name,
# frames of different sizes, a folder that cannot be written, ImageMagick missing (it is
# installed through apt-get when it can be) or failing. On success one line per result
# goes to standard output. A usage error prints the usage on standard error, status 1.
#
# Environment: CELLCUT_MAGICK_DIR, the folder of ImageMagick's programs (default /usr/bin,
# Debian's ImageMagick, whatever other "convert" comes first on PATH); CELLCUT_EXPORT_JOBS,
# how many ImageMagick runs go at once (default one per core).
set -u
cellcut_me=bench/export_magick.sh
# shellcheck source=../scripts/lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"

usage() {
  echo "usage: bench/export_magick.sh DIR [--png] [--sheet [COLUMNS]] [--gif [DELAY]]"
  echo "  turns DIR's out-NNN.tga frames into out-NNN.png (--png), sheet.png and sheet.txt"
  echo "  (--sheet, COLUMNS columns, default the square root of the frame count) and"
  echo "  anim.gif (--gif, DELAY hundredths of a second a frame, default 10); all three"
  echo "  when no flag is given"
}

fail() {
  cellcut_fail "$*"
  exit 1
}

usage_error() {
  cellcut_fail "$*"
  usage >&2
  exit 1
}

# A frame number as written in a name, without its leading zeros ("000" gives "0").
without_zeros() {
  local digits=${1#"${1%%[!0]*}"}
  printf '%s' "${digits:-0}"
}

# The value of a number given on the command line, or nothing when it has more digits
# than any sensible value (bash's arithmetic would overflow on them).
number_value() {
  local digits
  digits=$(without_zeros "$1")
  if ((${#digits} <= 9)); then
    echo $((10#$digits))
  fi
}

want_png=0
want_sheet=0
want_gif=0
columns=""
delay=10
dir=""
dir_given=0
options_done=0
while (($# > 0)); do
  if ((options_done)); then
    word=folder
  else
    word=$1
  fi
  case $word in
    -h | --help)
      usage
      exit 0
      ;;
    --png)
      want_png=1
      ;;
    --sheet | --gif)
      value=""
      if (($# > 1)) && [[ $2 =~ ^[0-9]+$ ]]; then
        value=$(number_value "$2")
        if [ -z "$value" ]; then
          usage_error "$1 $2: too large"
        fi
        shift
      fi
      if [ "$word" = --sheet ]; then
        want_sheet=1
        if [ -n "$value" ]; then
          ((value >= 1)) || usage_error "--sheet $value: the columns must be 1 or more"
          columns=$value
        fi
      else
        want_gif=1
        if [ -n "$value" ]; then
          # the GIF's delay field holds 16 bits; 0 is shown differently by every viewer
          ((value >= 1 && value <= 65535)) || usage_error "--gif $value: the delay must be 1 to 65535"
          delay=$value
        fi
      fi
      ;;
    --)
      options_done=1
      ;;
    -*)
      usage_error "unknown option $1"
      ;;
    *)
      ((dir_given)) && usage_error "one folder only: $dir and $1"
      dir=$1
      dir_given=1
      ;;
  esac
  shift
done
((dir_given)) || usage_error "no folder given"
if ((!want_png && !want_sheet && !want_gif)); then
  want_png=1
  want_sheet=1
  want_gif=1
fi

# The folder as the messages name it: as given, less trailing slashes.
shown=$dir
while [ "${#shown}" -gt 1 ] && [ "${shown%/}" != "$shown" ]; do
  shown=${shown%/}
done
[ -d "$dir" ] || fail "$shown is not a folder"
# ImageMagick reads a name such as "a[1].tga" or "png:x" as more than a file name: it
# is only ever given the bare names inside the folder.
cd -- "$dir" 2>/dev/null || fail "cannot enter $shown"

# The frames, by number. A frame name is out-, the frame index in at least three digits
# (no leading zero past those three), .tga: such names sort by length, then as text, in
# the order of their numbers, with no arithmetic on numbers of any length.
shopt -s nullglob
bad=()
frames=()
for name in out-*.tga; do
  digits=${name#out-}
  digits=${digits%.tga}
  if [[ $digits =~ ^[0-9]{3,}$ ]] && { ((${#digits} == 3)) || [ "${digits:0:1}" != 0 ]; }; then
    frames+=("$name")
  else
    bad+=("$name")
  fi
done
shopt -u nullglob
if ((${#bad[@]} > 0)); then
  more=""
  if ((${#bad[@]} > 1)); then
    more=" (and $((${#bad[@]} - 1)) more)"
  fi
  fail "$shown/${bad[0]}$more: not a frame name (out-NNN.tga, NNN the frame number in at least three digits); rename or remove it"
fi
count=${#frames[@]}
((count > 0)) || fail "no frames (out-NNN.tga) in $shown"
mapfile -t frames < <(printf '%s\n' "${frames[@]}" | LC_ALL=C awk '{ print length($0) "\t" $0 }' |
  LC_ALL=C sort -k1,1n -k2,2 | cut -f2)
((${#frames[@]} == count)) || fail "could not sort the frames of $shown"
for name in "${frames[@]}"; do
  # a FIFO or a folder of that name would hang or stop ImageMagick half-way
  [ -f "$name" ] || fail "$shown/$name is not a regular file"
done
first=${frames[0]#out-}
first=${first%.tga}
last=${frames[count - 1]#out-}
last=${last%.tga}

# Debian's ImageMagick 6 by its full paths: another program named convert may come first
# on PATH.
magick_dir=${CELLCUT_MAGICK_DIR:-/usr/bin}
magick_ready() {
  local tool
  for tool in convert mogrify identify; do
    [ -x "$magick_dir/$tool" ] || return 1
  done
}
if ! magick_ready; then
  cellcut_install_deps imagemagick >&2
  magick_ready || fail "ImageMagick (convert, mogrify, identify in $magick_dir) is missing and could not be installed: apt-get install imagemagick"
fi
convert=$magick_dir/convert
mogrify=$magick_dir/mogrify
identify=$magick_dir/identify

# The first line of a program's message.
magick_message() {
  printf '%s' "$1" | sed -n '/[^[:space:]]/{p;q;}'
}

# One size for every frame: a cell of the sheet is a frame, and a GIF's frames share
# its screen.
if ! sizes=$("$identify" -ping -format '%w %h %f\n' "${frames[@]}" 2>&1); then
  fail "ImageMagick cannot read the frames in $shown: $(magick_message "$sizes")"
fi
mapfile -t sizes <<<"$sizes"
((${#sizes[@]} == count)) || fail "ImageMagick gave ${#sizes[@]} sizes for the $count frames in $shown"
read -r width height _ <<<"${sizes[0]}"
for line in "${sizes[@]}"; do
  read -r w h name <<<"$line"
  if [ "$w" != "$width" ] || [ "$h" != "$height" ]; then
    fail "frames of different sizes in $shown: ${frames[0]} is $width x $height, $name is $w x $h"
  fi
done

# A folder under a result's name would stop it only after other results were in place.
targets=()
if ((want_png)); then
  targets+=("${frames[@]/%.tga/.png}")
fi
if ((want_sheet)); then
  targets+=(sheet.png sheet.txt)
fi
if ((want_gif)); then
  targets+=(anim.gif)
fi
for name in "${targets[@]}"; do
  if [ -d "$name" ] && [ ! -L "$name" ]; then
    fail "$shown/$name is a folder, in the way of the result of that name"
  fi
done

work=""
chunk_jobs=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  local job
  for job in "${chunk_jobs[@]}"; do
    kill -TERM "${job%%:*}" 2>/dev/null
    wait "${job%%:*}" 2>/dev/null
  done
  if [ -n "$work" ]; then
    rm -rf -- "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d .cellcut-export-XXXXXX 2>/dev/null) || {
  work=""
  fail "cannot write in $shown"
}

# Runs an ImageMagick command; on failure ends the export with its message.
magick() {
  local what=$1 out
  shift
  if ! out=$("$@" 2>&1); then
    # the work folder's name would only puzzle: the message names the result alone
    fail "ImageMagick could not make $what in $shown: $(magick_message "${out//"$work/"/}")"
  fi
}

# Runs `$2 START SIZE` on chunks of the frame list at once, one chunk per core (the
# function ends in exec, so that the job is ImageMagick itself and can be stopped); ends
# the export with the message of a chunk that failed.
cores=${CELLCUT_EXPORT_JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $cores =~ ^[0-9]+$ ]] || ((cores < 1)); then
  cores=1
fi
in_chunks() {
  local what=$1 chunk_command=$2 jobs=$cores size start job failed_log="" out
  if ((jobs > count)); then
    jobs=$count
  fi
  size=$(((count + jobs - 1) / jobs))
  mkdir -p -- "$work/logs" || fail "cannot write in $shown"
  for ((start = 0; start < count; start += size)); do
    "$chunk_command" "$start" "$size" >"$work/logs/$start" 2>&1 &
    chunk_jobs+=("$!:$start")
  done
  for job in "${chunk_jobs[@]}"; do
    if ! wait "${job%%:*}"; then
      failed_log=${failed_log:-$work/logs/${job#*:}}
    fi
  done
  chunk_jobs=()
  if [ -n "$failed_log" ]; then
    out=$(cat -- "$failed_log")
    fail "ImageMagick could not make $what in $shown: $(magick_message "${out//"$work/"/}")"
  fi
}

# Moves results from the work folder to their final names; each move is a rename within
# one file system, so a name holds either its old file or the whole new one.
publish() {
  local what=$1 out
  shift
  if ! out=$(mv -f -t . -- "$@" 2>&1); then
    fail "cannot put $what in $shown: $(magick_message "$out")"
  fi
}

# The pixels a frame stores bottom line first are put top line first (-auto-orient),
# and the frame's own page offsets are dropped. No time stamps go into PNG files, so
# that the same frames give the same bytes.
orient=(-auto-orient +repage)
png_options=(-strip -define "png:exclude-chunk=date,time")
if ((count == 1)); then
  frames_text="1 frame of $width x $height"
else
  frames_text="$count frames of $width x $height"
fi

if ((want_png)); then
  # shellcheck disable=SC2317  # run through in_chunks
  png_chunk() {
    exec "$mogrify" -path "$work" -format png "${orient[@]}" "${png_options[@]}" -define png:format=png32 \
      "${frames[@]:$1:$2}"
  }
  in_chunks "the PNG frames" png_chunk
  pngs=()
  for name in "${frames[@]}"; do
    pngs+=("$work/${name%.tga}.png")
    [ -f "${pngs[-1]}" ] || fail "ImageMagick wrote no ${name%.tga}.png in $shown"
  done
  publish "the PNG frames" "${pngs[@]}"
  if ((count == 1)); then
    echo "written $shown/out-$first.png: $frames_text"
  else
    echo "written $shown/out-$first.png ... out-$last.png: $frames_text"
  fi
fi

if ((want_sheet)); then
  if [ -z "$columns" ]; then
    columns=1
    while ((columns * columns < count)); do
      columns=$((columns + 1))
    done
  fi
  rows=$(((count + columns - 1) / columns))
  # Each row is its frames side by side, the rows one under the other (montage does the
  # same several times slower); the end of the last row, and columns beyond the frames,
  # are transparent. An ImageMagick too small for the sheet says so and fails.
  sheet_args=()
  for ((start = 0; start < count; start += columns)); do
    sheet_args+=("(" "${frames[@]:start:columns}" "${orient[@]}" +append ")")
  done
  if ((count < columns)); then
    sheet_args+=(-gravity NorthWest -extent "$((columns * width))x$height")
  fi
  magick sheet.png "$convert" -background none "${sheet_args[@]}" -append +repage "${png_options[@]}" \
    "PNG32:$work/sheet.png"
  {
    echo "image=sheet.png"
    echo "cell_width=$width"
    echo "cell_height=$height"
    echo "columns=$columns"
    echo "rows=$rows"
    echo "frames=$count"
    echo "first_frame=$(without_zeros "$first")"
    echo "last_frame=$(without_zeros "$last")"
  } >"$work/sheet.txt" 2>/dev/null || fail "cannot write in $shown"
  # the text first: a sheet.png beside it always has its sizes there
  publish sheet.txt "$work/sheet.txt"
  publish sheet.png "$work/sheet.png"
  echo "written $shown/sheet.png: $frames_text in $columns columns, $rows rows (see sheet.txt)"
fi

if ((want_gif)); then
  # A GIF frame holds at most 256 colours, the transparent one included. ImageMagick 6
  # gives each frame a palette of its own at a cost of about a tenth of a second a frame
  # (it clears a large colour cache each time); one palette for every frame costs that
  # once. So when all the frames hold no more than 256 colours between them they share
  # one, exact; else each frame gets its own, made in parallel, exact for every frame of
  # up to 255 colours and the nearest colours beyond (no dithering, which would speckle
  # the pixel art).
  # shellcheck disable=SC2317  # run through in_chunks
  colour_chunk() {
    exec "$convert" "${frames[@]:$1:$2}" -unique-colors -depth 8 "rgba:$work/colours-$1"
  }
  in_chunks anim.gif colour_chunk
  colours=$(cat -- "$work"/colours-* | od -An -v -tx4 -w4 | LC_ALL=C sort -u | wc -l)
  rm -f -- "$work"/colours-*
  # Settings before the frames apply to every frame. Disposal to the background clears
  # each frame before the next, so that its transparent pixels never show an earlier one.
  gif_settings=(-delay "$delay" -loop 0 -dispose Background)
  if ((colours <= 256)); then
    magick anim.gif "$convert" "${gif_settings[@]}" "${frames[@]}" "${orient[@]}" +dither +map -strip \
      "GIF:$work/anim.gif"
  else
    mkdir -- "$work/gif" || fail "cannot write in $shown"
    # shellcheck disable=SC2317  # run through in_chunks
    gif_chunk() {
      # -scene numbers a chunk's frames by their place in the whole list
      exec "$convert" "${frames[@]:$1:$2}" "${orient[@]}" +dither -scene "$1" +adjoin "GIF:$work/gif/%d.gif"
    }
    in_chunks anim.gif gif_chunk
    parts=()
    for ((k = 0; k < count; k++)); do
      parts+=("$work/gif/$k.gif")
    done
    magick anim.gif "$convert" "${gif_settings[@]}" "${parts[@]}" -strip "GIF:$work/anim.gif"
  fi
  publish anim.gif "$work/anim.gif"
  echo "written $shown/anim.gif: $frames_text, $delay/100 s each, looping"
fi
exit 0
