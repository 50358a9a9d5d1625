# The Wine suite's cases; sourced by tests/wine/run, which gives the helpers.

put() { printf "$2" >"$(upath "$1")"; }    # NAME FORMAT: a file in C:\w
want() { printf "$1" >"$work/expected"; }  # FORMAT: the bytes expected

# The output for a file holding the one line Procedure Foo(a), then CR LF.
foo_in='Procedure Foo(a)\r\n'
foo_out='\r\nDeclare Foo(a)\r\n\r\nProcedure Foo(a)\r\n'

# --- the launcher itself ------------------------------------------------------
tab=$'\t'
harness_lines=(
  "\"C:\\p\\echo_line.exe\" C:\\w\\a.src"
  "\"C:\\p\\echo_line.exe\"   C:\\w\\my file.src   "
  "\"C:\\p\\echo_line.exe\"${tab}C:\\w\\a.src${tab}"
  "C:\\p\\echo_line.exe C:\\w\\a.src\""
  "\"C:\\p\\echo_line.exe\" \"\""
  "\"C:\\p\\echo_line.exe\"C:\\w\\a.src"
  "   "
)
case_begin "launcher: each raw command line reaches the program byte for byte"
for line in "${harness_lines[@]}"; do
  got=$(timeout -k 5 60 wine 'C:\p\launch.exe' 'C:\p\echo_line.exe' "$(tohex "$line")" 2>/dev/null |
          head -n 1 | tr -d '\r')
  [ "$got" = "$(tohex "$line")" ] || problem "$(printf '%q' "$line") arrived as hex '$got'"
done
case_end

# --- the outcome table ----------------------------------------------------------
case_begin "outcome: no argument gives the missing-argument box alone, exit 0"
run_tool "\"$EXE\"" "$missing_argument"
case_end

case_begin "outcome: a missing file gives unreadable-file, then (after OK) empty-source; nothing created"
rm -f "$(upath missing.src)"
run_tool "$(ide_line missing.src)" "$(unreadable 'C:\w\missing.src')" "$(empty_source 'C:\w\missing.src')"
[ ! -e "$(upath missing.src)" ] || problem "missing.src was created"
case_end

case_begin "outcome: a folder cannot be read: unreadable-file, then empty-source"
mkdir -p "$(upath folder.src)"
run_tool "$(ide_line folder.src)" "$(unreadable 'C:\w\folder.src')" "$(empty_source 'C:\w\folder.src')"
[ -d "$(upath folder.src)" ] || problem "the folder is gone"
case_end

case_begin "outcome: the device NUL is no file on disk: unreadable-file, then empty-source"
run_tool "\"$EXE\" NUL" "$(unreadable NUL)" "$(empty_source NUL)"
case_end

# The launcher holds the pipe and never writes to it: a read would wait forever.
case_begin "outcome: a named pipe that another process holds: unreadable-file, then empty-source"
pipe='\\.\pipe\prefacer-source'
LAUNCH_PIPE=$pipe run_tool "\"$EXE\" $pipe" "$(unreadable "$pipe")" "$(empty_source "$pipe")"
case_end

case_begin "outcome: an empty file gives the empty-source box alone; file stays empty"
put empty.src ''
run_tool "$(ide_line empty.src)" "$(empty_source 'C:\w\empty.src')"
expect_size "$(upath empty.src)" 0
case_end

case_begin "outcome: no header: no box, the file unchanged (LF and lone CR endings kept)"
put plain.src 'x = 1\ny = 2\rz = Foo(1)\n'
want 'x = 1\ny = 2\rz = Foo(1)\n'
run_tool "$(ide_line plain.src)"
expect_bytes "$(upath plain.src)" "$work/expected"
case_end

case_begin "outcome: headers: no box, the file rewritten with the block in front"
put headers.src 'Procedure Foo(a)\r\nx = 1\r\nProcedure.l Add(a.l, b.l)\r\nEndProcedure\r\n'
want '\r\nDeclare Foo(a)\r\nDeclare.l Add(a.l, b.l)\r\n\r\nProcedure Foo(a)\r\nx = 1\r\nProcedure.l Add(a.l, b.l)\r\nEndProcedure\r\n'
run_tool "$(ide_line headers.src)"
expect_bytes "$(upath headers.src)" "$work/expected"
case_end

case_begin "outcome: a file that cannot be written gives the write-failure box; file unchanged"
ro_source=$work/ro-source
mkdir -p "$ro_source"
printf "$foo_in" >"$ro_source/locked.src"
want "$foo_in"
if [ "$(id -u)" = 0 ]; then
  # Root writes any file, so the file lies on a read-only mount.
  if mount --bind "$ro_source" "$drive_c/ro" && ro_mount=$drive_c/ro &&
     mount -o remount,bind,ro "$drive_c/ro"; then
    if touch "$drive_c/ro/locked.src" 2>/dev/null; then problem "the mount is writable"; fi
  else
    problem "could not make a read-only mount at $drive_c/ro"
  fi
else
  cp "$ro_source/locked.src" "$drive_c/ro/locked.src"
  chmod a-w "$drive_c/ro/locked.src" "$drive_c/ro"
fi
run_tool "\"$EXE\" C:\\ro\\locked.src" "$(write_failure 'C:\ro\locked.src')"
expect_bytes "$drive_c/ro/locked.src" "$work/expected"
case_end

case_begin "outcome: a file too large for the 32-bit process gives the too-large box; file unchanged"
# 1.5 GB of NUL bytes (sparse): each NUL ends a line, so the source text
# would be twice the file, more than a 32-bit process can hold.
big=$(upath big.src)
truncate -s 1500M "$big"
before=$(stat -c %y "$big")
run_tool "$(ide_line big.src)" "$(too_large 'C:\w\big.src')"
expect_size "$big" $((1500 * 1024 * 1024))
[ "$(stat -c %y "$big")" = "$before" ] || problem "big.src was modified"
cmp -s -n $((1024 * 1024)) "$big" /dev/zero || problem "big.src does not begin with its NUL bytes"
rm -f "$big"
case_end

case_begin "outcome: the 32-bit text limit, 2^30-1 bytes: a text of that size is rewritten, a byte more gives the too-large box; the exe is large-address-aware"
# A header line, then NUL bytes, sparse: 15 + 2n bytes of text for n NULs.
# The limit is what a 32-bit string holds; the file is made in an instant,
# and only the rewrite writes its bytes.
laa=$(/usr/bin/python3 -c 'import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
print("yes" if pe.FILE_HEADER.Characteristics & 0x20 else "no")' "$exe" 2>&1)
[ "$laa" = yes ] || problem "the exe is not large-address-aware (IMAGE_FILE_LARGE_ADDRESS_AWARE): $laa"
edge=$(upath edge.src)
nuls=$(( ((1 << 30) - 1 - 15) / 2 ))
printf 'Procedure A()\r\n' >"$edge"
truncate -s $(( 15 + nuls )) "$edge"
run_tool "$(ide_line edge.src)"
expect_size "$edge" $(( 17 + (1 << 30) - 1 ))
printf '\r\nDeclare A()\r\n\r\nProcedure A()\r\n\r\n\r\n' >"$work/expected"
cmp -s -n 36 "$edge" "$work/expected" || problem "edge.src begins with $(head -c 40 "$edge" | od -c | head -n 3)"
tail -c 1048576 "$edge" | tr -d '\r' | tr '\n' '\0' | cmp -s - <(head -c 524288 /dev/zero) ||
  problem "edge.src does not end in CR LF pairs"
rm -f "$edge"
printf 'Procedure A()\r\n' >"$edge"
truncate -s $(( 15 + nuls + 1 )) "$edge"
before=$(stat -c %y "$edge")
run_tool "$(ide_line edge.src)" "$(too_large 'C:\w\edge.src')"
expect_size "$edge" $(( 15 + nuls + 1 ))
[ "$(stat -c %y "$edge")" = "$before" ] || problem "edge.src was modified"
rm -f "$edge"
case_end

# --- the executable's resources -----------------------------------------------
case_begin "resources: version information from the project version, and the manifest"
version=$(sed -nE 's/^project\(prefacer VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )].*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  problem "no project version in CMakeLists.txt"
else
  facts=$(/usr/bin/python3 "$here/resources.py" show "$exe" 2>&1)
  expected=$(cat <<END
fixed FileVersion $version.0
fixed ProductVersion $version.0
fixed FileType 1 FileOS 0x40004
string 040904B0 FileDescription=prefacer: forward declarations in front of a source file
string 040904B0 FileVersion=$version
string 040904B0 InternalName=prefacer
string 040904B0 LegalCopyright=Copyright (c) 2026 the prefacer authors
string 040904B0 OriginalFilename=prefacer.exe
string 040904B0 ProductName=prefacer
string 040904B0 ProductVersion=$version
var Translation=0x0409 0x04b0
manifest resource id 1 language 1033
manifest root {urn:schemas-microsoft-com:asm.v1}assembly manifestVersion=1.0
manifest requestedExecutionLevel level=asInvoker uiAccess=false
manifest dependency type=win32 name=Microsoft.Windows.Common-Controls version=6.0.0.0 processorArchitecture=* publicKeyToken=6595b64144ccf1df language=*
manifest supportedOS {e2011457-1546-43c5-a5fe-008deee3d3f0}
manifest supportedOS {35138b9a-5d96-4fbd-8e2d-a2440225f93a}
manifest supportedOS {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}
manifest supportedOS {1f676c76-80e1-4239-95bb-83d0f6d0da78}
manifest supportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
manifest dpiAware true/pm
manifest dpiAwareness PerMonitorV2, PerMonitor
END
)
  [ "$facts" = "$expected" ] ||
    problem "the resources differ:" "$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$facts"))"
fi
case_end

# The comctl32.dll that the tool's process loaded in the last run, from
# Wine's loader trace (which doubles each backslash), in lower case.
loaded_comctl32() {
  local thread
  thread=$(grep -a -m 1 -E ':trace:loaddll:.* Loaded L"C:\\\\p\\\\(prefacer|unmanifested)\.exe"' "$RELAY" | cut -d: -f1)
  [ -n "$thread" ] || return 0
  grep -a -E "^$thread:trace:loaddll:" "$RELAY" | grep -a -ioE 'Loaded L"[^"]*\\comctl32\.dll"' |
    sed -E 's/^Loaded L"//; s/"$//; s/\\\\/\\/g' | tr 'A-Z' 'a-z' | sort -u
}
comctl32_v6='c:\windows\winsxs\x86_microsoft.windows.common-controls_6595b64144ccf1df_6.0.'
comctl32_system='c:\windows\system32\comctl32.dll'

case_begin "resources: the manifest makes the run load comctl32 version 6; without it, the system's"
# The same bytes but for the manifest's resource type, which no loader then finds.
if /usr/bin/python3 "$here/resources.py" unmanifest "$exe" "$drive_c/p/unmanifested.exe" >"$work/unmanifest.log" 2>&1; then
  for run in manifest unmanifested; do
    if [ "$run" = unmanifested ]; then EXE='C:\p\unmanifested.exe'; fi
    TOOL_DEBUG=+loaddll run_tool "\"$EXE\"" "$missing_argument"
    EXE='C:\p\prefacer.exe'
    loaded=$(loaded_comctl32)
    echo "       $run: $loaded"
    if [ "$run" = manifest ]; then
      [ "$(wc -l <<<"$loaded")" -eq 1 ] && [[ $loaded == "$comctl32_v6"*'\comctl32.dll' ]] ||
        problem "with the manifest the run did not load comctl32 6 from winsxs alone:" "$loaded"
    else
      [ "$loaded" = "$comctl32_system" ] ||
        problem "without the manifest the run did not load system32's comctl32 alone:" "$loaded"
    fi
  done
else
  problem "could not make a copy without the manifest:" "$(cat "$work/unmanifest.log")"
fi
case_end

# --- the command line ---------------------------------------------------------
# cl_rewrites NAME LINE FILE: FILE (holding Procedure Foo(a)) is rewritten.
cl_rewrites() {
  case_begin "command line: $1"
  put "$3" "$foo_in"
  want "$foo_out"
  run_tool "$2"
  expect_bytes "$(upath "$3")" "$work/expected"
  case_end
}
# cl_unreadable NAME LINE PATH: the boxes name PATH; a.src is left alone.
cl_unreadable() {
  case_begin "command line: $1"
  put a.src "$foo_in"
  want "$foo_in"
  run_tool "$2" "$(unreadable "$3")" "$(empty_source "$3")"
  expect_bytes "$(upath a.src)" "$work/expected"
  case_end
}
cl_missing() {
  case_begin "command line: $1"
  run_tool "$2" "$missing_argument"
  case_end
}

cl_rewrites "the IDE's form: quoted program, a space, the path" "\"$EXE\" C:\\w\\a.src" a.src
cl_rewrites "unquoted path with an inner space (count 2): the whole path" \
  "\"$EXE\" C:\\w\\my file.src" "my file.src"
cl_rewrites "several spaces before the path and after it" "\"$EXE\"    C:\\w\\a.src   " a.src
cl_rewrites "a word right after the closing quote of the program" "\"$EXE\"C:\\w\\a.src" a.src
cl_unreadable "a quoted path keeps both its quotes" "\"$EXE\" \"C:\\w\\a.src\"" '"C:\w\a.src"'
cl_unreadable "a quoted path with an inner space keeps its quotes" \
  "\"$EXE\" \"C:\\w\\my file.src\"" '"C:\w\my file.src"'
cl_unreadable "unquoted program, quoted path: the closing quote stays" \
  "C:\\p\\prefacer.exe \"C:\\w\\a.src\"" 'C:\w\a.src"'
cl_unreadable "no double quote anywhere: the whole line" \
  "C:\\p\\prefacer.exe C:\\w\\a.src" 'C:\p\prefacer.exe C:\w\a.src'
cl_unreadable "a tab instead of the space: the path begins with it" \
  "\"$EXE\"${tab}C:\\w\\a.src" "${tab}C:\\w\\a.src"
cl_unreadable "a tab at the end of the line stays" "\"$EXE\" C:\\w\\a.src${tab}" "C:\\w\\a.src${tab}"
cl_unreadable "two double quotes: the path is the two quotes" "\"$EXE\" \"\"" '""'
cl_unreadable "an opening quote without a closing one stays" "\"$EXE\" \"C:\\w\\a.src" '"C:\w\a.src'
cl_unreadable "unquoted program, a word ending in the line's first quote: empty path" \
  "C:\\p\\prefacer.exe C:\\w\\a.src\"" ''
cl_unreadable "a line of spaces only names nothing: empty path" "   " ''
cl_missing "the quoted program alone" "\"$EXE\""
cl_missing "the quoted program and spaces only" "\"$EXE\"    "

# --- declarations and line endings, end to end ------------------------------------
# e2e NAME FILE-FORMAT EXPECTED-FORMAT
e2e() {
  case_begin "end to end: $1"
  put e2e.src "$2"
  want "$3"
  run_tool "$(ide_line e2e.src)"
  expect_bytes "$(upath e2e.src)" "$work/expected"
  case_end
}
e2e "LF endings become CR LF" 'Procedure Foo(a)\nx = 1\n' '\r\nDeclare Foo(a)\r\n\r\nProcedure Foo(a)\r\nx = 1\r\n'
e2e "lone CR endings become CR LF" 'Procedure Foo(a)\rx = 1\r' '\r\nDeclare Foo(a)\r\n\r\nProcedure Foo(a)\r\nx = 1\r\n'
e2e "mixed endings, a last line without one, a NUL" \
  'Procedure A()\r\nb\nc\rd\0e\n\rf' '\r\nDeclare A()\r\n\r\nProcedure A()\r\nb\r\nc\r\nd\r\ne\r\n\r\nf\r\n'
e2e "the declaration table" \
  'Procedure.l Add(a.l, b.l)\r\nprocedure.s Name()\r\nProcedure\tTab(a)\r\nx = 1 : Procedure Bar(a) ; c\r\nPROCEDURE Up(a)\r\nProcedure Gap (a)\r\nProcedure Call(a = Max(1, 2))\r\nProcedure Div(a = 10/2)\r\nProcedures S(1)\r\nProcedure\vVt()\r\nProcedure\fFf()\r\nProcedure Two(a,\r\n b)\r\nDeclare Old(a)\r\n; the procedure Init() must run first\r\n\351\377 = 1\r\n' \
  '\r\nDeclare.l Add(a.l, b.l)\r\nDeclare.s Name()\r\nDeclare\tTab(a)\r\nDeclare Bar(a)\r\nDeclare\fFf()\r\nDeclare Two(a,\r\n b)\r\nDeclare Init()\r\n\r\nProcedure.l Add(a.l, b.l)\r\nprocedure.s Name()\r\nProcedure\tTab(a)\r\nx = 1 : Procedure Bar(a) ; c\r\nPROCEDURE Up(a)\r\nProcedure Gap (a)\r\nProcedure Call(a = Max(1, 2))\r\nProcedure Div(a = 10/2)\r\nProcedures S(1)\r\nProcedure\vVt()\r\nProcedure\fFf()\r\nProcedure Two(a,\r\n b)\r\nDeclare Old(a)\r\n; the procedure Init() must run first\r\n\351\377 = 1\r\n'

case_begin "end to end: VT is no white space: no header, no box, file unchanged"
put vt.src 'Procedure\vFoo()\n'
want 'Procedure\vFoo()\n'
run_tool "$(ide_line vt.src)"
expect_bytes "$(upath vt.src)" "$work/expected"
case_end

case_begin "end to end: a second run puts a second block in front of the first"
put twice.src 'Procedure Foo(a)\r\nx = 1\r\n'
run_tool "$(ide_line twice.src)"
run_tool "$(ide_line twice.src)"
want '\r\nDeclare Foo(a)\r\n\r\n\r\nDeclare Foo(a)\r\n\r\nProcedure Foo(a)\r\nx = 1\r\n'
expect_bytes "$(upath twice.src)" "$work/expected"
case_end

# The tool's read and write buffer, as source/open_file.h sets it.
capacity=$(sed -nE 's/^ *static constexpr std::int32_t kCapacity = ([0-9]+);.*/\1/p' "$root/source/open_file.h")
[ -n "$capacity" ] || { echo "no kCapacity in source/open_file.h" >&2; exit 1; }

# Output sizes around the buffer: the block is 16 bytes, the
# output is CR LF, block, CR LF and the source text: 20 + 18 + N + 2 bytes.
for size in $((capacity - 1)) "$capacity" $((capacity + 1)); do
  case_begin "end to end: an output text of $size bytes"
  n=$((size - 40))
  pad=$(head -c "$n" /dev/zero | tr '\0' x)
  put size.src "Procedure Foo(a)\r\n${pad}\r\n"
  want "\r\nDeclare Foo(a)\r\n\r\nProcedure Foo(a)\r\n${pad}\r\n"
  run_tool "$(ide_line size.src)"
  expect_size "$(upath size.src)" "$size"
  expect_bytes "$(upath size.src)" "$work/expected"
  case_end
done

case_begin "end to end: 200 kB of LF lines over many $capacity-byte blocks"
{
  for ((i = 0; i < 8000; i++)); do printf 'line %05d = %d\n' "$i" "$i"; done
  printf 'Procedure Last(z)\n'
} >"$(upath long.src)"
{ printf '\r\nDeclare Last(z)\r\n\r\n'; sed 's/$/\r/' "$(upath long.src)"; } >"$work/expected"
run_tool "$(ide_line long.src)"
expect_bytes "$(upath long.src)" "$work/expected"
case_end

# --- overlapping runs ---------------------------------------------------------
# The boxes of a run whose open another run refuses, by the open: the rounds
# accept these and no others, and the held-file case after them expects the
# first where another run holds the file to rewrite it.
refused_read=(unreadable_file empty_source)
refused_rewrite=(write_failure)
# refused_calls PATH NAME...: the MessageBoxA calls of those notices, joined by "|".
refused_calls() {
  local path=$1 name shown=()
  shift
  for name; do shown+=("$(expected_call "$(notice "$name" "$path" $'\r\n')")"); done
  local IFS='|'
  printf '%s' "${shown[*]}"
}

# Four runs start at once (one launcher, four CreateProcessA calls) on a fresh
# copy of a 5.9 MB file, three times. The share modes keep them apart: the file
# must end as its old bytes or as k whole runs one after another, k at most
# the number of runs that showed no box, and every other run must have shown
# the unreadable-file and empty-source boxes or the write-failure box.
#
# The launcher presses OK on each box as it stands (launch.exe --dismiss), so
# no key depends on which window has the focus, and reports each box it saw;
# the case waits for the launcher to end. Its deadline only catches a hang and
# scales with one run alone, timed first on the same file; after a round that
# hung, the case ends.
case_begin "overlapping runs: four at once on one file never mix; each run rewrites or shows a box"
overlap=$(upath overlap.src)
awk 'BEGIN { for (i = 1; i <= 500000; i++)
               if (i % 1000 == 1) printf "Procedure P%d(a)\r\n", i; else printf "x = %d\r\n", i }' \
  >"$work/overlap.original"
# What one run puts in front: CR LF, a Declare line for each header, CR LF.
awk 'BEGIN { printf "\r\n"; for (i = 1; i <= 500000; i += 1000) printf "Declare P%d(a)\r\n", i
             printf "\r\n" }' >"$work/overlap.block"
original_size=$(stat -c %s "$work/overlap.original")
block_size=$(stat -c %s "$work/overlap.block")
not_read=$(refused_calls 'C:\w\overlap.src' "${refused_read[@]}")
not_written=$(refused_calls 'C:\w\overlap.src' "${refused_rewrite[@]}")
runs=4
# launcher_ended SECONDS: waits for the launcher; on a hang ends every process.
launcher_ended() {
  local deadline=$((SECONDS + $1))
  while tool_running && ((SECONDS < deadline)); do sleep 0.2; done
  if tool_running; then reset_wine; wait "$TOOL_PID"; return 1; fi
  wait "$TOOL_PID"
}
# Times in microseconds from bash's own clock (its digits, whatever the
# locale's decimal mark); seconds printed with one decimal.
now_us() { echo $((10#${EPOCHREALTIME//[!0-9]/})); }
seconds() { printf '%d.%d' $(($1 / 1000000)) $(($1 / 100000 % 10)); }

cp "$work/overlap.original" "$overlap"
single_start=$(now_us)
LAUNCH_DISMISS='Prefacer!' start_tool "$(ide_line overlap.src)"
if ! launcher_ended 120; then
  problem "one run alone did not end within 120 s"
fi
single_us=$(($(now_us) - single_start))
[ "$(tr -d '\r' <"$OUT")" = 'exit status 0' ] && [ "$(count_calls)" = 0 ] &&
  cmp -s "$overlap" <(cat "$work/overlap.block" "$work/overlap.original") ||
  problem "one run alone did not rewrite the file without a box:" "$(tr -d '\r' <"$OUT")" "$(calls)"
# Four runs do about four times the work of one, and show boxes: two minutes
# more than sixty single runs is far beyond that, on a busy machine too.
((single_us > 0)) || problem "the clock did not advance over one run: $single_us us"
limit=$((120 + (60 * single_us + 999999) / 1000000))
echo "       one run alone: $(seconds "$single_us") s; each round's deadline: $limit s"

for round in 1 2 3; do
  cp "$work/overlap.original" "$overlap"
  round_start=$(now_us)
  LAUNCH_RUNS=$runs LAUNCH_DISMISS='Prefacer!' start_tool "$(ide_line overlap.src)"
  hung=0
  launcher_ended "$limit" || { problem "round $round: the runs did not end within $limit s"; hung=1; }
  round_time=$(seconds $(($(now_us) - round_start)))
  [ "$(tr -d '\r' <"$OUT" | grep -v '^box ')" = "$(printf 'exit status 0\n%.0s' $(seq $runs))" ] ||
    problem "round $round: not every run ended with status 0:" "$(tr -d '\r' <"$OUT")"
  [ "$(count_calls)" = "$(count_returns)" ] || problem "round $round: a box did not return"
  # The boxes of each run (a run is one thread), joined by "|"; the launcher
  # must have seen as many box windows of that thread.
  boxed=0
  while read -r thread shown; do
    boxed=$((boxed + 1))
    [ "$shown" = "$not_read" ] || [ "$shown" = "$not_written" ] ||
      problem "round $round: run $thread showed other boxes:" "$shown"
    seen=$(tr -d '\r' <"$OUT" | grep -c -x "box $thread")
    [ "$seen" = "$(awk -F'|' '{ print NF }' <<<"$shown")" ] ||
      problem "round $round: run $thread called MessageBoxA for $shown, but $seen box windows stood"
  done < <(grep -a ':Call user32\.MessageBoxA(' "$RELAY" |
             sed -E 's/^([0-9a-f]+):Call user32\.MessageBoxA\(/\1 /; s/,[0-9a-f]{8} "/,"/g; s/\) ret=[0-9a-f]+$//' |
             awk '{ thread = $1; sub(/^[0-9a-f]+ /, "")
                    if (thread in shown) shown[thread] = shown[thread] "|" $0
                    else { order[++n] = thread; shown[thread] = $0 } }
                  END { for (i = 1; i <= n; i++) print order[i], shown[order[i]] }')
  [ "$(tr -d '\r' <"$OUT" | grep -c '^box ')" = "$(count_calls)" ] ||
    problem "round $round: $(count_calls) MessageBoxA calls, but box windows:" "$(tr -d '\r' <"$OUT" | grep '^box ')"
  rewrote=$((runs - boxed))
  size=$(stat -c %s "$overlap")
  k=$(((size - original_size) / block_size))
  held="no whole runs"
  if (((size - original_size) % block_size != 0 || k < 0 || k > rewrote || (rewrote > 0 && k < 1))); then
    problem "round $round: $rewrote runs showed no box, but the file has $size bytes (original $original_size, block $block_size)"
  else
    { for ((j = 0; j < k; j++)); do cat "$work/overlap.block"; done
      cat "$work/overlap.original"; } >"$work/overlap.expected"
    if cmp -s "$overlap" "$work/overlap.expected"; then
      held="$k whole runs"
    else
      problem "round $round: the file is not $k whole runs in a row: $(cmp "$overlap" "$work/overlap.expected" 2>&1 | head -n 1)"
    fi
  fi
  echo "       round $round ($round_time s): $rewrote of $runs runs showed no box; the file holds $held"
  [ "$hung" = 0 ] || break
done
case_end

# A file held as another run holds it, with no race: hold.exe opens it with
# the access and share mode of the tool's open for rewriting and keeps it
# until its input ends. The run's open for reading is refused: it must show
# exactly the boxes that the rounds accept for that, and leave the file as
# it was.
case_begin "overlapping runs, no race: a file held as a rewriting run holds it gives the boxes ${refused_read[*]}; file unchanged"
put held.src "$foo_in"
want "$foo_in"
before=$(stat -c %y "$(upath held.src)")
rm -f "$work/hold.in" "$work/hold.out"
mkfifo "$work/hold.in"
if ! i686-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -Werror -static \
       -o "$drive_c/p/hold.exe" "$here/hold.c" 2>"$work/hold-build.log"; then
  problem "could not build hold.exe:" "$(cat "$work/hold-build.log")"
else
  timeout -k 5 300 wine 'C:\p\hold.exe' "$(wpath held.src)" <"$work/hold.in" >"$work/hold.out" 2>/dev/null &
  hold_pid=$!
  exec {feed}>"$work/hold.in"
  wait_for 60 grep -q -e '^held' -e '^refused' "$work/hold.out"
  if ! grep -q '^held' "$work/hold.out"; then
    problem "hold.exe did not hold the file: $(tr -d '\r' <"$work/hold.out")"
  else
    # The run's processes must not keep the hold's input open.
    LAUNCH_DISMISS='Prefacer!' start_tool "$(ide_line held.src)" {feed}>&-
    launcher_ended 120 || problem "the run did not end within 120 s"
    [ "$(tr -d '\r' <"$OUT" | grep -v '^box ')" = 'exit status 0' ] ||
      problem "the run did not end with status 0:" "$(tr -d '\r' <"$OUT")"
    shown=$(calls | paste -s -d '|')
    expected=$(refused_calls "$(wpath held.src)" "${refused_read[@]}")
    [ "$shown" = "$expected" ] ||
      problem "tests/wine/cases.sh: a run that meets a file held as a rewriting run holds it must show the boxes ${refused_read[*]}" \
        "(\$refused_read in tests/wine/cases.sh, which the overlapping rounds accept as well: change it with the notice)" \
        "expected: $expected" "got:      $shown"
  fi
  exec {feed}>&-
  wait "$hold_pid" || problem "hold.exe ended with status $?: $(tr -d '\r' <"$work/hold.out")"
fi
expect_bytes "$(upath held.src)" "$work/expected"
[ "$(stat -c %y "$(upath held.src)")" = "$before" ] || problem "held.src was modified"
case_end

# --- the Win32 calls themselves ---------------------------------------------------
# From here on the relay trace shows every Win32 call that the tool makes
# through its platform layer; the checks read the tool's own calls (made from its
# image, at 0x400000) with their arguments.
timeout -k 10 120 wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d \
  'MessageBoxA;GetForegroundWindow;GetWindowThreadProcessId;GetCurrentProcessId;InitCommonControls;CoInitialize;GetCommandLineA;CreateFileA;GetFileType;ReadFile;WriteFile;SetFilePointer;SetEndOfFile;GetFileSizeEx;GetFileInformationByHandle;CloseHandle;ExitProcess' \
  /f >/dev/null 2>&1 || { echo "could not widen the relay trace"; exit 1; }

# The tool's own calls in the last run, one "Name(arguments)" a line.
own_calls() {
  local thread
  thread=$(grep -a -m 1 ':Call comctl32\.InitCommonControls(' "$RELAY" | cut -d: -f1)
  [ -n "$thread" ] || return 0
  grep -a -E "^$thread:Call [A-Za-z0-9_]+\.[A-Za-z]+\(.*\) ret=004[0-9a-f]{5}\$" "$RELAY" |
    sed -E 's/^[0-9a-f]+:Call [A-Za-z0-9_]+\.//; s/ ret=[0-9a-f]+$//'
}
h='[0-9a-f]{8}'  # a handle or a pointer

# check_file_calls PATH OUTPUT-LENGTH: start-up, the two opens with their
# exact arguments, each handle's type asked for, reads of a whole buffer, one write of the whole output, the
# end set after it, both handles closed, ExitProcess(0) last.
check_file_calls() {
  local calls quoted
  calls=$(own_calls)
  quoted=$(relay_quote "$1")
  [ "$(head -n 2 <<<"$calls")" = $'InitCommonControls()\nCoInitialize(00000000)' ] ||
    problem "start-up is not InitCommonControls, then CoInitialize(NULL):" "$(head -n 2 <<<"$calls")"
  grep -qx 'GetCommandLineA()' <<<"$calls" || problem "no GetCommandLineA"
  [ "$(tail -n 1 <<<"$calls")" = 'ExitProcess(00000000)' ] || problem "the last call is not ExitProcess(0)"
  [ "$(grep '^CreateFileA' <<<"$calls" | sed -E "s/^CreateFileA\\($h /CreateFileA(/")" = \
    "$(printf 'CreateFileA("%s",80000000,00000001,00000000,00000003,00000080,00000000)\nCreateFileA("%s",c0000000,00000001,00000000,00000004,00000080,00000000)' "$quoted" "$quoted")" ] ||
    problem "the opens are not CreateFileA for reading, then for rewriting:" "$(grep '^CreateFileA' <<<"$calls")"
  # Each open is followed at once by GetFileType on the handle it returned.
  local thread typed
  thread=$(grep -a -m 1 ':Call comctl32\.InitCommonControls(' "$RELAY" | cut -d: -f1)
  typed=$(awk -v t="$thread" '
    index($0, t ":") != 1 { next }
    /:Ret  [A-Za-z0-9_]+\.CreateFileA\(\) retval=/ {
      handle = substr($0, index($0, "retval=") + 7, 8); pending = 1; next }
    pending && /:Call / && / ret=004[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$/ {
      if (index($0, ".GetFileType(" handle ") ret=")) good++; else bad++; pending = 0 }
    END { print good + 0, bad + 0 }' "$RELAY")
  [ "$typed" = "2 0" ] || problem "not each open followed by GetFileType on its handle (right, wrong: $typed)"
  local reads good_reads
  reads=$(grep -c '^ReadFile' <<<"$calls")
  good_reads=$(grep -c -E "^ReadFile\\($h,$h,$(printf %08x "$capacity"),$h,00000000\\)\$" <<<"$calls")
  [ "$reads" -ge 1 ] && [ "$reads" = "$good_reads" ] ||
    problem "the reads are not ReadFile of $capacity bytes:" "$(grep '^ReadFile' <<<"$calls")"
  [ "$(grep '^WriteFile' <<<"$calls" | sed -E "s/^WriteFile\\($h,$h,([0-9a-f]{8}),$h,/WriteFile(\\1,/")" = \
    "$(printf 'WriteFile(%08x,00000000)' "$2")" ] ||
    problem "not one WriteFile of the whole output ($2 bytes):" "$(grep '^WriteFile' <<<"$calls")"
  sed -n '/^WriteFile/,$p' <<<"$calls" | grep -q '^SetEndOfFile' || problem "no SetEndOfFile after the write"
  [ "$(grep -c '^CloseHandle' <<<"$calls")" -eq 2 ] || problem "not both handles closed"
}

for size in 38 $((capacity - 1)) "$capacity"; do
  case_begin "Win32 calls: a rewrite whose output is $size bytes"
  if [ "$size" -gt 40 ]; then
    pad=$(head -c $((size - 40)) /dev/zero | tr '\0' x)
    put calls.src "Procedure Foo(a)\r\n${pad}\r\n"
  else
    put calls.src "$foo_in"
  fi
  run_tool "$(ide_line calls.src)"
  expect_size "$(upath calls.src)" "$size"
  check_file_calls 'C:\w\calls.src' "$size"
  case_end
done

case_begin "Win32 calls: each box is MessageBoxA(owner rule, text, title, 0)"
run_tool "$(ide_line gone.src)" "$(unreadable 'C:\w\gone.src')" "$(empty_source 'C:\w\gone.src')"
calls=$(own_calls)
# Before each box the foreground window and its process are asked for; the
# box has no owner, as that window is not the tool's.
shape=$(grep -E '^(GetForegroundWindow|GetWindowThreadProcessId|GetCurrentProcessId|MessageBoxA)' <<<"$calls" |
          sed -E 's/"([^"\\]|\\.)*"/T/g' |
          sed -E "s/^GetWindowThreadProcessId\\($h,$h\\)\$/GetWindowThreadProcessId(H,P)/; s/$h T/P T/g")
[ "$shape" = "$(printf '%s\n' 'GetForegroundWindow()' 'GetWindowThreadProcessId(H,P)' \
    'MessageBoxA(00000000,P T,P T,00000000)' 'GetForegroundWindow()' \
    'GetWindowThreadProcessId(H,P)' 'MessageBoxA(00000000,P T,P T,00000000)')" ] ||
  problem "the boxes are not GetForegroundWindow, GetWindowThreadProcessId, MessageBoxA(NULL, text, title, 0):" "$shape"
thread=$(grep -a -m 1 ':Call comctl32\.InitCommonControls(' "$RELAY" | cut -d: -f1)
asked=$(awk -v t="$thread" '
  index($0, t ":Ret  user32.GetForegroundWindow() retval=") == 1 {
    window = substr($0, index($0, "retval=") + 7, 8); pending = 1; next }
  pending && index($0, t ":Call user32.GetWindowThreadProcessId(") == 1 {
    seen++; if (index($0, "GetWindowThreadProcessId(" window ",") == 0) wrong++; pending = 0 }
  END { print seen + 0, wrong + 0 }' "$RELAY")
[ "$asked" = "2 0" ] || problem "GetWindowThreadProcessId is not asked about the foreground window ($asked)"
[ "$(tail -n 1 <<<"$calls")" = 'ExitProcess(00000000)' ] || problem "the last call is not ExitProcess(0)"
case_end

# handle_order: on the tool's thread, for the handle the first CreateFileA
# gave: "closed before the first box", or what was seen instead.
handle_order() {
  local thread
  thread=$(grep -a -m 1 ':Call comctl32\.InitCommonControls(' "$RELAY" | cut -d: -f1)
  awk -v t="$thread" '
    index($0, t ":") != 1 { next }
    handle == "" && /:Ret  [A-Za-z0-9_]+\.CreateFileA\(\) retval=/ {
      handle = substr($0, index($0, "retval=") + 7, 8); next }
    handle != "" && !closed && index($0, ".CloseHandle(" handle ")") && /:Call / { closed = 1; next }
    /:Call user32\.MessageBoxA\(/ { boxed = 1; exit }
    END {
      if (handle == "") print "no CreateFileA returned a handle"
      else if (!boxed) print "no box"
      else if (closed) print "closed before the first box"
      else print "handle " handle " still open at the first box" }' "$RELAY"
}

# A handle that names no disk file is closed as soon as it is refused, before
# the box that says so.
for refused in NUL '\\.\pipe\prefacer-refused'; do
  case_begin "Win32 calls: a refused handle ($refused) is closed before the first box"
  if [ "$refused" = NUL ]; then
    run_tool "\"$EXE\" NUL" "$(unreadable NUL)" "$(empty_source NUL)"
  else
    LAUNCH_PIPE=$refused run_tool "\"$EXE\" $refused" "$(unreadable "$refused")" "$(empty_source "$refused")"
  fi
  order=$(handle_order)
  [ "$order" = "closed before the first box" ] || problem "$order"
  case_end
done

# The rewrite goes ahead only on the file as it was read: the state is asked
# for under the read handle after its reads, and under the rewrite handle
# before its first write.
case_begin "Win32 calls: the file's state under each handle, read and rewrite"
put state.src "$foo_in"
want "$foo_out"
run_tool "$(ide_line state.src)"
expect_bytes "$(upath state.src)" "$work/expected"
thread=$(grep -a -m 1 ':Call comctl32\.InitCommonControls(' "$RELAY" | cut -d: -f1)
seen=$(awk -v t="$thread" '
  index($0, t ":") != 1 { next }
  /:Ret  [A-Za-z0-9_]+\.CreateFileA\(\) retval=/ {
    handles[++opens] = substr($0, index($0, "retval=") + 7, 8); next }
  /:Call [A-Za-z0-9_]+\.ReadFile\(/ && opens == 1 { read = 1; next }
  /:Call [A-Za-z0-9_]+\.GetFileInformationByHandle\(/ {
    if (opens == 1 && read && index($0, "(" handles[1] ",")) after_read = 1
    if (opens == 2 && !written && index($0, "(" handles[2] ",")) before_write = 1
    next }
  /:Call [A-Za-z0-9_]+\.WriteFile\(/ { written = 1 }
  END { print after_read + 0, before_write + 0 }' "$RELAY")
[ "$seen" = "1 1" ] ||
  problem "GetFileInformationByHandle not on the read handle after reading and on the rewrite handle before writing (read, rewrite: $seen)"
case_end

# Another program saves the file between the tool's read and its rewrite:
# the wineserver, which makes the opens, is held at the open for rewriting
# (strace delays that openat by 10 s, time enough for the save on a busy
# machine; a late save shows as a missing box) while the file is saved from
# outside. The box says the file could not be written, and the save is kept.
wine_server_pid() {
  local p
  for p in $(pgrep -x wineserver32; pgrep -x wineserver64; pgrep -x wineserver); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && { echo "$p"; return; }
  done
}
save_in_place() { python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDWR); os.pwrite(fd, b"y" * os.fstat(fd).st_size, 0); os.close(fd)' "$1"; }
save_by_rename() { head -c "$(stat -c %s "$1")" /dev/zero | tr '\0' z >"$1.new" && mv "$1.new" "$1"; }
command -v strace >/dev/null || need_packages strace >/dev/null 2>&1
for how in save_in_place save_by_rename; do
  case_begin "Win32: a save between the read and the rewrite ($how) is kept, with the write-failure box"
  put between.src "$foo_in"
  file=$(upath between.src)
  # The file's own last write lies on an earlier clock tick than the save's.
  changed=$(stat -c %.9Y "$file" | tr -d .)
  while [ "$(date +%s%N)" -lt $((changed + 50000000)) ]; do sleep 0.01; done
  server=$(wine_server_pid)
  trace=$work/between-$how.strace
  : >"$trace"; : >"$trace.err"
  if [ -z "$server" ] || ! command -v strace >/dev/null; then
    problem "no wineserver of this prefix, or no strace"
  else
    strace -p "$server" -P "$WINEPREFIX/dosdevices/c:/w/between.src" -e trace=openat \
      -e inject=openat:delay_enter=10000000:when=2 -o "$trace" 2>"$trace.err" &
    strace_pid=$!
    if ! wait_for 30 grep -q attached "$trace.err"; then
      problem "strace did not attach: $(cat "$trace.err")"
    else
      start_tool "$(ide_line between.src)"
      # The open for rewriting has begun (its line is written at the entry)
      # and is held: the save goes in now.
      if ! wait_for 30 grep -q 'O_RDWR|O_CREAT.*0666$' "$trace"; then
        problem "the open for rewriting was not seen:" "$(cat "$trace")"
      else
        "$how" "$file"
        cp "$file" "$work/expected"
      fi
      expect_boxes "$(write_failure 'C:\w\between.src')"
      finish_tool 1
      expect_bytes "$file" "$work/expected"
      grep -q 'DELAYED' "$trace" || problem "the open for rewriting was not held:" "$(cat "$trace")"
    fi
    kill "$strace_pid" 2>/dev/null
    wait "$strace_pid" 2>/dev/null
  fi
  case_end
done

# --- a path outside the ANSI code page ----------------------------------------
# The manifest makes the process code page UTF-8 and lifts MAX_PATH (Windows
# 10 version 1903 and later): the command line and the file calls then carry
# a path that the ANSI code page lacks, as Ł is outside 1252's. The path
# reaches the tool as a Unicode IDE passes it: Wine makes the tool's Unicode
# command line from its own UTF-8 arguments. A box would hold the run: the
# bound ends it.
case_begin "Win32: a path outside the ANSI code page (C:\\w\\Łódź\\t.src) is rewritten"
set_in_manifest=$(grep -a -o -E '<(activeCodePage|longPathAware)( [^>]*)?>[^<]*<' "$exe" |
  sed -E 's/^<([A-Za-z]+)[^>]*>([^<]*)<$/\1=\2/' | sort | tr '\n' ' ')
[ "$set_in_manifest" = "activeCodePage=UTF-8 longPathAware=true " ] ||
  problem "the manifest sets: ${set_in_manifest:-neither activeCodePage nor longPathAware}"
mkdir -p "$(upath 'Łódź')"
put 'Łódź/t.src' "$foo_in"
want "$foo_out"
LC_ALL=C.UTF-8 bounded 60 wine "$EXE" 'C:\w\Łódź\t.src' >"$work/unicode-path.out" 2>&1
status=$?
if [ "$status" -eq 124 ]; then
  reset_wine
elif [ "$status" -ne 0 ]; then
  problem "exit status $status: $(tail -n 3 "$work/unicode-path.out")"
fi
expect_bytes "$(upath 'Łódź/t.src')" "$work/expected"
case_end
