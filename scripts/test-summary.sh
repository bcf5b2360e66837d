#!/usr/bin/env bash
# Usage: scripts/test-summary.sh NAME FOLDER
#
# Prints one line for a pass of the tests, read from the reports in FOLDER: how many cases
# ran, passed, were skipped and failed, naming each skipped and failed case (a skipped one
# with its reason). FOLDER holds GoogleTest XML reports (one per program, written through
# GTEST_OUTPUT=xml:FOLDER/) and CTest JUnit reports (ctest --output-junit FOLDER/NAME.junit.xml).
# A CTest test that wrote a GoogleTest report of its own (a whole program run as one test)
# counts by that report's cases, and is named as failed besides when CTest failed it though
# none of its cases failed (a leak report or a crash at exit, a timeout after its last
# case). Every other CTest test (one discovered case, a script, a program that wrote no
# report because it crashed) counts as one case. CTest skips a test only for its skip
# code or skip output; a test it could not start (no executable, a missing file) failed.
set -euo pipefail
name=$1 folder=$2
shopt -s nullglob
reports=("$folder"/*.xml)
if [ ${#reports[@]} -eq 0 ]; then
  echo "$name: no test reports in $folder"
  exit 0
fi
awk -v pass="$name" -v folder="$folder" '
  function attr(line, key,    m) {
    if (match(line, " " key "=\"[^\"]*\"")) {
      m = substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
      return m
    }
    return ""
  }
  function text(s) {
    gsub(/&#x0A;/, "\n", s); gsub(/&#x0D;/, "", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&amp;/, "\\&", s)
    return s
  }
  # The reason of a GoogleTest skip: its message without the "file:line" first line.
  function reasonOf(message,    n, parts, i, r) {
    n = split(text(message), parts, "\n")
    r = ""
    for (i = (n > 1 ? 2 : 1); i <= n; i++) if (parts[i] != "") r = r (r == "" ? "" : " ") parts[i]
    return r
  }
  function failure(name) { failed++; failedNames = failedNames (failedNames == "" ? "" : ", ") name }
  function flush() {
    if (current == "") return
    if (state == "ran") {
      ran++
      if (notRun && !skippedNow) failedNow = 1
      if (failedNow) failure(current (reason == "" ? "" : " (" reason ")"))
      else if (skippedNow) {
        skipped++
        skippedNames = skippedNames (skippedNames == "" ? "" : ", ") current (reason == "" ? "" : " (" reason ")")
      } else passed++
    } else if (state == "disabled") disabled++
    current = ""
  }
  # The program a GoogleTest report is of: its file name without ".xml".
  function program(file) { sub(/.*\//, "", file); sub(/\.xml$/, "", file); return file }
  function hasOwnReport(test,    file, found) {
    file = folder "/" test ".xml"
    found = (getline dummy < file) > 0
    close(file)
    return found
  }
  FNR == 1 { flush(); kind = ""; inOutput = 0 }
  kind == "" && /<testsuites/ { kind = "gtest" }
  kind == "" && /<testsuite / { kind = "ctest" }
  # GoogleTest: <testcase name=.. status="run|notrun" result="completed|skipped|suppressed" classname=..>
  kind == "gtest" && /<testcase / {
    flush()
    current = attr($0, "classname") "." attr($0, "name")
    state = attr($0, "status") == "run" ? "ran" : "disabled"
    skippedNow = attr($0, "result") == "skipped"; failedNow = 0; notRun = 0; reason = ""
  }
  kind == "gtest" && /<skipped / { skippedNow = 1; reason = reasonOf(attr($0, "message")) }
  kind == "gtest" && /<failure / { failedNow = 1; casesFailed[program(FILENAME)] = 1 }
  # CTest: <testcase name=.. status="run|fail|notrun|disabled"> with <skipped message=../>
  # (on every "notrun") and the output.
  kind == "ctest" && /<testcase / {
    flush()
    test = text(attr($0, "name")); status = attr($0, "status")
    if (hasOwnReport(test)) {
      if (status == "fail" && !(test in programFailed)) { programFailed[test] = 1; programs[++programCount] = test }
      current = ""; next
    }
    current = test; state = status == "disabled" ? "disabled" : "ran"; reason = ""
    failedNow = status == "fail"; notRun = status == "notrun"; skippedNow = 0
  }
  # A skip code or skip output (SKIP_RETURN_CODE=.., SKIP_REGULAR_EXPRESSION_MATCHED) is a
  # skip; any other reason not to run a test is that it could not start.
  kind == "ctest" && current != "" && /<skipped / {
    reason = text(attr($0, "message"))
    if (reason ~ /^SKIP_/) skippedNow = 1
    else { failedNow = 1; reason = "could not start: " reason }
  }
  # The reason a skipped CTest test printed: the line after GoogleTest'\''s "file:line: Skipped",
  # or a line of its own that starts with "SKIPPED:".
  kind == "ctest" && current != "" && /<system-out>/ { inOutput = 1; afterSkipped = 0 }
  kind == "ctest" && current != "" && inOutput {
    line = $0; sub(/.*<system-out>/, "", line); sub(/<\/system-out>.*/, "", line); line = text(line)
    if (skippedNow && afterSkipped && line != "") { reason = line; afterSkipped = 0 }
    if (line ~ /: Skipped$/) afterSkipped = 1
    if (skippedNow && line ~ /^SKIPPED: /) reason = substr(line, 10)
  }
  kind == "ctest" && /<\/system-out>/ { inOutput = 0 }
  END {
    flush()
    for (i = 1; i <= programCount; i++)
      if (!(programs[i] in casesFailed)) failure(programs[i] " (the program failed after its cases)")
    line = sprintf("%s: %d cases ran, %d passed, %d skipped", pass, ran, passed, skipped)
    if (skipped) line = line ": " skippedNames
    if (failed) line = line "; " failed " failed: " failedNames
    if (disabled) line = line "; " disabled " disabled"
    print line
  }
' "${reports[@]}"
