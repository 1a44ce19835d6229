#!/usr/bin/env bash
# Every Windows program of the build runs alone: it imports no DLL but the system's own
# (no zlib1.dll, no libstdc++ or winpthreads DLL to ship beside it).
#
#   runs_alone.sh OBJDUMP PROGRAM.exe...
set -u
objdump=$1
shift
status=0
for program in "$@"; do
  while read -r dll; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll | shell32.dll | advapi32.dll | user32.dll | ws2_32.dll | bcrypt.dll | ntdll.dll) ;;
      api-ms-win-*) ;;
      *)
        echo "FAIL: $(basename "$program") needs $dll"
        status=1
        ;;
    esac
  done < <("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
if [ $status -eq 0 ]; then
  echo "$# passed, 0 failed"
fi
exit $status
