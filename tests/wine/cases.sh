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
  got=$(wine 'C:\p\launch.exe' 'C:\p\echo_line.exe' "$(tohex "$line")" 2>/dev/null |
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

# Output sizes around the 4096-byte buffer: the block is 16 bytes, the
# output is CR LF, block, CR LF and the source text: 20 + 18 + N + 2 bytes.
for size in 4095 4096 4097; do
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

case_begin "end to end: 200 kB of LF lines over many 4096-byte blocks"
{
  for ((i = 0; i < 8000; i++)); do printf 'line %05d = %d\n' "$i" "$i"; done
  printf 'Procedure Last(z)\n'
} >"$(upath long.src)"
{ printf '\r\nDeclare Last(z)\r\n\r\n'; sed 's/$/\r/' "$(upath long.src)"; } >"$work/expected"
run_tool "$(ide_line long.src)"
expect_bytes "$(upath long.src)" "$work/expected"
case_end

# --- the Win32 calls themselves ---------------------------------------------------
# From here on the relay trace shows every Win32 call that the tool makes
# through its platform layer; the checks read the tool's own calls (made from its
# image, at 0x400000) with their arguments.
wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d \
  'MessageBoxA;GetForegroundWindow;GetWindowThreadProcessId;GetCurrentProcessId;InitCommonControls;CoInitialize;GetCommandLineA;CreateFileA;ReadFile;WriteFile;SetFilePointer;SetEndOfFile;GetFileSizeEx;CloseHandle;ExitProcess' \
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
# exact arguments, reads of 4096 bytes, one write of the whole output, the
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
  local reads good_reads
  reads=$(grep -c '^ReadFile' <<<"$calls")
  good_reads=$(grep -c -E "^ReadFile\\($h,$h,00001000,$h,00000000\\)\$" <<<"$calls")
  [ "$reads" -ge 1 ] && [ "$reads" = "$good_reads" ] ||
    problem "the reads are not ReadFile of 4096 bytes:" "$(grep '^ReadFile' <<<"$calls")"
  [ "$(grep '^WriteFile' <<<"$calls" | sed -E "s/^WriteFile\\($h,$h,([0-9a-f]{8}),$h,/WriteFile(\\1,/")" = \
    "$(printf 'WriteFile(%08x,00000000)' "$2")" ] ||
    problem "not one WriteFile of the whole output ($2 bytes):" "$(grep '^WriteFile' <<<"$calls")"
  sed -n '/^WriteFile/,$p' <<<"$calls" | grep -q '^SetEndOfFile' || problem "no SetEndOfFile after the write"
  [ "$(grep -c '^CloseHandle' <<<"$calls")" -eq 2 ] || problem "not both handles closed"
}

for size in 38 4095 4096; do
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
