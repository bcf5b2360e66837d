#!/usr/bin/env bash
# Usage: scripts/test-summary.sh NAME FOLDER
#
# Prints one line for a pass of the tests, read from the reports in FOLDER: how many cases
# ran, passed, were skipped and failed, naming each skipped and failed case (a skipped one
# with its reason). FOLDER holds GoogleTest XML reports (one per program, written through
# GTEST_OUTPUT=xml:FOLDER/) and CTest JUnit reports (ctest --output-junit FOLDER/NAME.junit.xml).
# A CTest test that wrote a GoogleTest report of its own (a whole program run as one test)
# counts by that report's cases; every other CTest test (one discovered case, a script)
# counts as one case. A program that wrote no report (it crashed) counts as failed through
# CTest's report.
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
  function flush() {
    if (current == "") return
    if (state == "ran") {
      ran++
      # CTest marks "notrun" without a skip a test it could not start: a failure.
      if (notRun && !skippedNow) failedNow = 1
      if (failedNow) { failed++; failedNames = failedNames (failedNames == "" ? "" : ", ") current }
      else if (skippedNow) {
        skipped++
        skippedNames = skippedNames (skippedNames == "" ? "" : ", ") current (reason == "" ? "" : " (" reason ")")
      } else passed++
    } else if (state == "disabled") disabled++
    current = ""
  }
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
  kind == "gtest" && /<failure / { failedNow = 1 }
  # CTest: <testcase name=.. status="run|fail|notrun"> with <skipped message=../> and the output.
  kind == "ctest" && /<testcase / {
    flush()
    test = text(attr($0, "name"))
    if (hasOwnReport(test)) { current = ""; next }
    current = test; state = "ran"; reason = ""
    failedNow = attr($0, "status") == "fail"; notRun = attr($0, "status") == "notrun"; skippedNow = 0
  }
  kind == "ctest" && current != "" && /<skipped / { skippedNow = 1; reason = text(attr($0, "message")) }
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
    line = sprintf("%s: %d cases ran, %d passed, %d skipped", pass, ran, passed, skipped)
    if (skipped) line = line ": " skippedNames
    if (failed) line = line "; " failed " failed: " failedNames
    if (disabled) line = line "; " disabled " disabled"
    print line
  }
' "${reports[@]}"
