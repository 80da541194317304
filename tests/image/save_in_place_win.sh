#!/usr/bin/env bash
# The Windows save where the folder takes no new file (here: a folder made
# immutable, which needs root or CAP_LINUX_IMMUTABLE; the test is skipped,
# exit 77, without): the file is written in place; and a write that fails
# part-way then (here: a file-size limit of 4 KiB, bash's ulimit -f 4) says that the file is
# incomplete. Under wine, whose server must already run (CTest's fixture
# starts it): a server started under the limit would inherit it.
#   save_in_place_win.sh WINE_RUN HELPER WORK
set -u
run=$1 helper=$2
dir=$3/save-in-place-$$
rm -rf "$dir" && mkdir -p "$dir" || exit 1
printf 'previous contents' > "$dir/out.bin"
if ! chattr +i "$dir" 2>/dev/null; then
  rm -rf "$dir"
  echo "cannot make a folder immutable here: skipped"
  exit 77
fi
trap 'chattr -i "$dir"; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail=0

out=$("$run" "$helper" once out.bin 3 | tr -d '\r')
if [ "$out" != saved ] || [ "$(od -An -tx1 out.bin | tr -d ' \n')" != 5a5a5a ]; then
  echo "a save into the immutable folder did not write the file in place: $out"
  fail=1
fi

out=$(trap '' XFSZ; ulimit -f 4; "$run" "$helper" once out.bin 100000 | tr -d '\r')
case "$out" in
  *"cannot write 'out.bin': "*"; 'out.bin' is incomplete: its folder takes no new file, so it was written in place
incomplete") ;;
  *) echo "a failed write in place did not say that the file is incomplete: $out"; fail=1 ;;
esac
[ "$(stat -c %s out.bin)" = 4096 ] || { echo "out.bin holds $(stat -c %s out.bin) bytes, not the 4096 written"; fail=1; }
[ "$(ls -A)" = out.bin ] || { echo "left beside the file: $(ls -A)"; fail=1; }
exit $fail
