/*
 * Holds the usage text of bms-cli as one raw string literal and hands it out as a string. The text
 * is fixed: nothing in it is computed from the command table or from the defaults in CliOptions,
 * so a change to an option, a default or a limit has to be repeated here by hand. For example, the
 * "5 unless given; at least 3" of watch repeats intervalSeconds and kMinimumWatchInterval, and the
 * 30 s of the alert command repeats alertCommandSeconds.
 */
#include "cli/CliOptions.h"

namespace bms::cli {

// In a raw literal every line break, space and backslash is printed as it stands, so the
// indentation here is the layout the user sees, and a C++ comment placed inside would be printed
// too. The text begins right after the opening parenthesis, which is why there is no blank first
// line, and it ends with a line break of its own. A closing parenthesis directly followed by a
// double quote would end the literal early; quotes elsewhere, as around ".txt", need no escape.
std::string UsageText() {
    return R"(Usage: bms-cli COMMAND [OPTIONS]

Reads a battery pack's BMS board over a serial port and prints or saves its data log.

Commands:
  read --port PATH [--log FILE] [--json] [--history FILE [--history-on-network-fs]]
      Open the port, run one read cycle and print the data log (or JSON, or save the
      log to FILE in code page 936; ".txt" is added unless FILE ends in it). With
      --history the reading is also recorded in that history file.
  decode FILE|- [--log FILE] [--json]
      The same from a file of raw bytes as received from a board (- reads stdin).
  watch --port PATH [--port PATH ...] [--interval SECONDS] [--count N] [--json]
        [--history FILE [--history-on-network-fs] | --no-history] [--keep-days N]
        [--mqtt URL [--mqtt-ca FILE] [--mqtt-user NAME] [--mqtt-password-file FILE]
        [--mqtt-topic PREFIX] [--mqtt-client-id ID]]
        [--alert-cell-difference MV[,SECONDS]] [--alert-cell-low V] [--alert-cell-high V]
        [--alert-temperature LOW,HIGH] [--alert-silent MINUTES] [--no-alerts]
        [--alert-command PROGRAM [--alert-command-timeout SECONDS]]
      Read each port every SECONDS (5 unless given; at least 3), side by side, and
      record each reading in the history file before printing it: one line per reading,
      or with --json one JSON object per line. A lost or missing port is read again
      once it is back. Ends after N attempts of each port (a tick whose port is
      missing counts) or on SIGINT, SIGTERM or SIGHUP, with status 0; with status 1
      when a --history FILE cannot be opened or readings could not be recorded.
      --keep-days N deletes recorded readings older than N days, at start and then
      hourly (the five-minute summaries stay); 0, the default, keeps all.
      --mqtt publishes each reading as JSON to PREFIX/SERIAL/state (QoS 1, retained;
      PREFIX is bms unless given) with Home Assistant discovery, at least once: URL is
      mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (TLS, 8883; the system's
      certificates or --mqtt-ca FILE). The password of --mqtt-user comes from the
      environment variable BMS_MQTT_PASSWORD or from --mqtt-password-file, never from
      the command line. The history file is the outbox: what the broker has not
      acknowledged goes out once it is reachable again, also after a restart; one
      watch at a time publishes from a history file. With --no-history up to 10000
      readings wait in memory. At the end the watch waits up to 10 s for the broker;
      readings still waiting in memory then are lost, said with their count, and the
      status is 1.
      Alerts (on unless --no-alerts): a cell difference above 100 mV for 60 s, a cell
      below or above the chemistry's limits (NMC 3.00/4.22 V, LFP 2.60/3.65 V), a
      protection lamp lit outside its normal work, a temperature below 0 or above 50 C,
      a pack silent for 10 minutes, a diagnosis finding of high or fault, the recorder
      failing or the disk low. Each is said once raised and once cleared (at most once
      an hour while it flaps) on standard error, published with --mqtt, and given as
      JSON on the standard input of PROGRAM (no shell, no arguments; killed after 30 s
      unless --alert-command-timeout gives another). Each pack is also diagnosed over
      its last 30 days, first within a minute and then once an hour, and published.
  history [--history FILE [--history-on-network-fs]] [--serial TEXT] [--since TIME]
          [--until TIME] [--csv | --json]
      Print the recorded readings, oldest first: a table, CSV or JSON Lines. TIME is
      ISO 8601: a date, or a date and time, with or without an offset (local time
      without); a date alone as --until takes in its whole day. Reading never writes
      the file and needs no write access to it.
  history [--history FILE [--history-on-network-fs]] --prune-before TIME
      Delete the readings older than TIME, a few thousand per transaction, give their
      space back to the file system and print how many. The five-minute summaries the
      Trends window draws long ranges from are kept. Needs 8 MB free on the file's
      file system.
  history import FILE [--history FILE [--history-on-network-fs]]
      Add the readings of FILE, another history file or a CSV as history --csv writes
      it (extra columns ignored), to the history file, a thousand per transaction, and
      print how many were imported and how many were skipped: a reading of the same
      pack (serial number) at the same second is already there. The whole file is
      checked first: a missing column or a bad value is named with its line and column,
      nothing is imported and the status is 2.
  pack set --serial TEXT [--chemistry nmc|lfp] [--rated-mah N]
           [--history FILE [--history-on-network-fs]]
      Keep the pack's chemistry and rated capacity (mAh) in the history file; what is
      not given stays as it was.
  pack list [--history FILE [--history-on-network-fs]]
      Print every pack of the history file: chemistry, rated capacity, readings kept,
      the first and last of them and the last verdict a diagnosis stored. Values not
      set are taken from the readings and marked with *.
  diagnose [--history FILE [--history-on-network-fs]] [--serial TEXT]
           [--visit N|all | [--since TIME] [--until TIME]] [--json]
      Diagnose each pack from its recorded readings: its last visit, as the Diagnosis
      page does, or visit N (1 the first), every visit (all), or the range (TIME as
      for history); --visit cannot be given with --since or --until. Per-cell
      resistance from current steps (and per visit), capacity tests, weak cells (high
      resistance, low capacity, imbalance, self-discharge, sense wiring), lamps the
      board lit out of place, a verdict from the measured state of health with what
      lowered it, and a recommendation (keep, rebalance, repair, retire) with the
      expected result, each finding with the rule and the numbers behind it. A
      readable report per pack, or with --json one JSON object per pack and line
      (visit, from and to say which readings). Each diagnosis is kept in the history
      file with its pack (bms-cli pack list shows the last verdict); a file that
      cannot be written is said on standard error and changes neither the output nor
      the status. The chemistry and rated capacity are those set with pack set, or
      else inferred.
  report --serial TEXT --pdf FILE [--visit N|all | [--since TIME] [--until TIME]]
         [--workshop FILE] [--notes FILE] [--again]
         [--history FILE [--history-on-network-fs]]
      Write the pack's service report of its last visit (or of --visit N, every visit
      with all, or the range) to FILE as a PDF (A4, or Letter where the locale
      measures in inches): the workshop, the pack's identity with its serial
      number as Code 128, the test conditions, capacity, the per-cell table, a chart
      of the cells over the last complete capacity test in the range (else the
      range), the protection lamps seen, the findings with their rules and actions,
      before and after when the pack has two visits, and the notes. --workshop FILE
      gives the workshop's name, address and logo (lines such as name = ..., see the
      README), --notes FILE the technician's notes (UTF-8 text). FILE is written
      whole or not at all. The issued report is kept with the pack in the history
      file; a file that cannot be written is said on standard error and changes
      neither the report nor the status. --again writes the pack's latest issued
      report once more, with its own range, notes and date, and keeps nothing new.
      Needs no display.
  mqtt forget SERIAL --mqtt URL [--mqtt-ca FILE] [--mqtt-user NAME]
       [--mqtt-password-file FILE] [--mqtt-topic PREFIX] [--mqtt-client-id ID]
      Remove a pack that is gone from the broker: empty its retained state,
      availability and Home Assistant discovery topics. SERIAL is cleaned as the
      topics clean it; the password comes as for watch.
  mqtt retry-refused [--history FILE [--history-on-network-fs]]
      Put the readings the broker refused for good (packet too large, topic name or
      payload format invalid) back among those to publish, and print how many.
  simulate [--profile extended|basic|FILE] [--silent] [--only CODE,...]
           [--drop F] [--corrupt F] [--split] [--noise N] [--delay MS] [--seed N]
           [--link PATH]
      Start a simulated board on a pseudo-terminal, print its path on the first line
      and answer requests until SIGINT, SIGTERM or SIGHUP, or until standard input
      ends when it is a pipe or a socket (a terminal is never read). A model pack FILE
      (base = model, see src/sim/packs/README.md) answers as its pack goes through its
      load, in real time.
  simulate --profile FILE --record HISTORY --duration D [--start TIME]
           [--history-on-network-fs]
      Write the readings the board of a model pack FILE would have given over D (30m,
      8h, 3d) from TIME (now less D unless given) straight into the history file
      HISTORY, faster than real time, and print how many.
  bench-test --port PORT [--load URL] [--max-current A] [--capacity [--full]]
             [--rated-mah N] [--chemistry nmc|lfp] [--load-power W] [--rested]
             [--history FILE [--history-on-network-fs]] [--json]
      A guided bench test: settle, current pulses, optionally a capacity discharge,
      then the diagnosis of the session. URL: tcp://HOST[:PORT], serial:PATH[,BAUD]
      or usbtmc:/dev/usbtmcN; without --load the load is switched by hand at the
      prompts. Every way out switches the load's input off and reads it back.
  simulate --profile FILE --load tcp://127.0.0.1:PORT [--load-dialect generic|rigol]
      The board of a model pack FILE and a simulated electronic load drawing from the
      same pack; the load's address is printed on the second line (PORT 0: any).
  --help
      Show this text.
  --version
      Show the version.

Results go to standard output in UTF-8, messages to standard error.

The history file is $XDG_DATA_HOME/bms-monitor/history.sqlite3, or
~/.local/share/bms-monitor/history.sqlite3 when XDG_DATA_HOME is not set; the window
records into the same file. A history file that cannot be written is said once on
standard error and reading goes on without recording. A history file on a network
file system (NFS, SMB/CIFS) is refused: SQLite's write-ahead log needs every program
that opens the file to run on one computer. --history-on-network-fs opens it all the
same, for a share that only this computer ever opens.

Exit status:
  0  done; for read, a complete reading (every command code answered); watch ends
     with 0 however its ports fared
  1  a failure: the port cannot be opened, (watch --mqtt) another watch publishes from
     the history file, the password file cannot be read or readings waiting in memory
     for the broker were lost at the end, (mqtt forget) the broker cannot be reached
     or did not remove every topic, "Connection timed out." (11 or more
     command codes unanswered), "The serial port was disconnected.", the result
     cannot be written or saved, (history, pack, diagnose, report) the history file
     cannot be read or written, (diagnose) no reading of a pack with a serial number
     is in the range, or (report) no reading of the pack is in the range, the
     workshop or notes file cannot be read, the PDF cannot be written or the report
     module is missing
  2  a usage error, or (history import) a file that cannot be imported
  3  an incomplete reading: 1 to 10 command codes unanswered; the log or JSON is
     still written and standard error names the codes
A failure wins over an incomplete reading.
)";
}

}  // namespace bms::cli
