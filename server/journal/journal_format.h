// The journal file: what a run of the server writes so that a restart can rebuild the trading
// day, and how it is read back. This header is the description of the file; the writer
// (journal_writer.h, journal_checkpoint.h) and the reader (journal_reader.h) follow it.
//
// File. One per run: `<start>-<pid>[-<run>].journal` in the log's day folder, plain text, one
// JSON object per line, appended only (platform/jotlog's JournalFile). Every line is also
// copied to the run's log, where it carries a "level" and a "time" member as well.
//
// Units. The records of one turn of the main loop reach the file in one write, closed by the
// unit-end line
//     {"c2":"journal","msg":"unit end","records":N}
// (N: the records of the unit). Only units whose end line is on file count: a unit cut by a
// crash is left out whole, and a last line without its newline is no line at all.
//
// Records. Told apart by their top-level members "c2" (the writer) and "msg" (the kind):
//   "c2":"run_marker"  "msg":"run start"          "run_seq" (orders the runs), "start_ns" (the wall
//                                                 clock, for people), "mode" (the system mode the
//                                                 run serves: "lm", "kdp", "other"), "pid", "run"
//                      "msg":"trading day ready"  "trading_day", "status" (a CoreStatus number)
//   "c2":"front_core"  the front core's records:
//     status load      "start_set_status_log_replay" "trading_day", "status" (a journal word,
//                      see below), "transfer_ids" (the ids of the stored transfer rows the
//                      state's accounts hold, an array), "transfers" only in a state that comes
//                      from an older journal (see below); then one snapshot record per stored
//                      record, then "end_set_status_log_replay"
//     snapshot records "order_snap", "trade_snap", "account_snap", "position_snap",
//                      "exec_order_snap", "notice_snap": the record under "snap_log"
//     inputs           "replay_order", "replay_trade", "replay_position", "replay_account",
//                      "replay_exec_order", "replay_notice": the record under "input_content"
//                      and "is_skip" (stored without running the views)
//                      "replay_transfer": "input_content" (the transfer), "lm_account_id",
//                      "transfer_id" (the stored row it applies; left out when none)
//                      "replay_margin": "group_id", "margin_input" (symbol), "direction", "hedge"
//                      "replay_commission": "group_id", "commission_input", "direction", "offset"
//                      "replay_adjustcommission": "adjustcommission_input" (account key),
//                      "adjust_commission" (amount)
//   A record is written in the form the core stores (front_core_json) as the member's value
//   itself, an object; the fields a replay needs that the form does not carry follow under
//   "extra" (front_core/journal_extra.cpp names them per record kind). An input's record and
//   its "extra" leave out every member whose field holds what a default-made record of its kind
//   holds there (the members of a nested record are written whole): a reader starts from a
//   default-made record. A status load's snapshot records are written whole. A journal word is
//   the enum's name as JSON text, quotes included ("status":"\"kTrading\"").
//
// Runs. A run writes "run start" first and "trading day ready" once the front core holds the
// day (after the status load that opens it and the stored transfers applied to it, and after
// every step that can fail the start; again after a day switch's load). A run that reached "trading day ready" journaled the whole state it
// began with and every input after it, so its records alone restore the day: a restart replays
// the newest run that became ready on the trading day with status TRADING, when that run served
// the restarting server's mode ("mode"); a newest run of another mode leaves the day to the
// operator (its state is not one this mode keeps: an "lm" run holds every trader, a relay run
// only the accounts that logged in). Newest by "run_seq", which only grows: a run takes one
// more than the highest of the journals kept beside it (the first line of each file), whatever
// the wall clock says; within a file, runs are in the file's order.
//
// Transfers. Money transfers are restored from their stored rows, not from the journal: a
// restart passes over the "replay_transfer" inputs, and the transfer core applies each of the
// day's rows of a front account that the restored state does not hold ("transfer_ids").
//
// Checkpoints. A file of its own beside the journal, `<start>-<pid>[-<run>].<B in 20 digits>
// .checkpoint`, written off the trading thread while the run trades: a status load with "checkpoint":true and
// "from":B, the snapshot records of the state (each record's form without the members a
// default-made record writes alike: a reader starts from a default-made record), the status end
// line, then the trades still waiting for their order as "replay_trade" inputs ("is_skip":false,
// in an input's form); closed by a unit-end line
// that also holds "bytes" (the bytes before it). B is the byte offset of the journal where the
// records that follow that state begin (the journal's committed size when it was taken). A
// restart loads the newest usable checkpoint of the day's run, then replays the journal from
// B. Usable: whole (its end line matches the file), of the wanted day while TRADING, B within
// the run's day and not past its last complete unit, at a line's start; else the one before,
// else the run from its start.
//
// Older forms still read. A checkpoint appended to the journal as a unit of its own (read like
// a file's, replaying [B, checkpoint) and then the records after its unit; met later in a
// replay, passed over). A record's form (and "extra") held as a string with its JSON text
// instead of an object; inputs written whole (every member, as a snapshot record); older logs
// whose inputs hold the input as given, each followed by an info record of the stored form
// (passed over); a log file compressed with xz (`.log.xz`); a line starting with a UTF-8 byte
// order mark. A run start without "run_seq": older than every run with one, ordered among its
// kind by "start_ns". A run start without "mode": written before runs carried their mode, and
// replayed as before; but a relay run whose start has no "run_seq" either is not: that
// version's relay logins journaled the accounts they loaded but not their opening positions,
// so its day is loaded from the stored rows, as that version did. A status load (or checkpoint) without "transfer_ids"
// whose "transfers" says how many of the day's first stored rows (in id order, of traders that
// still exist) its accounts hold: those are passed over, and a state built on it writes that
// count on, beside the ids of the rows applied since.
#pragma once

namespace lm {

// Who wrote a record ("c2").
inline constexpr char kWriterMember[] = "c2";
inline constexpr char kFrontCoreTag[] = "front_core";
inline constexpr char kRunMarkerTag[] = "run_marker";
inline constexpr char kUnitEndTag[] = "journal";

// The record's kind ("msg").
inline constexpr char kKindMember[] = "msg";
inline constexpr char kUnitEndMessage[] = "unit end";
inline constexpr char kRunStartMessage[] = "run start";
inline constexpr char kDayReadyMessage[] = "trading day ready";
inline constexpr char kStatusLoadMessage[] = "start_set_status_log_replay";
inline constexpr char kStatusEndMessage[] = "end_set_status_log_replay";
inline constexpr char kOrderSnapMessage[] = "order_snap";
inline constexpr char kTradeSnapMessage[] = "trade_snap";
inline constexpr char kAccountSnapMessage[] = "account_snap";
inline constexpr char kPositionSnapMessage[] = "position_snap";
inline constexpr char kExecOrderSnapMessage[] = "exec_order_snap";
inline constexpr char kNoticeSnapMessage[] = "notice_snap";
inline constexpr char kOrderInputMessage[] = "replay_order";
inline constexpr char kTradeInputMessage[] = "replay_trade";
inline constexpr char kPositionInputMessage[] = "replay_position";
inline constexpr char kAccountInputMessage[] = "replay_account";
inline constexpr char kExecOrderInputMessage[] = "replay_exec_order";
inline constexpr char kNoticeInputMessage[] = "replay_notice";
inline constexpr char kTransferInputMessage[] = "replay_transfer";
inline constexpr char kMarginInputMessage[] = "replay_margin";
inline constexpr char kCommissionInputMessage[] = "replay_commission";
inline constexpr char kAdjustCommissionInputMessage[] = "replay_adjustcommission";
// Every input's kind starts so (the records a status load journals itself are passed over).
inline constexpr char kInputMessagePrefix[] = "replay_";

// Members.
inline constexpr char kUnitRecordsMember[] = "records";
inline constexpr char kRunSequenceMember[] = "run_seq";
inline constexpr char kStartNsMember[] = "start_ns";
inline constexpr char kRunModeMember[] = "mode";
inline constexpr char kTradingDayMember[] = "trading_day";
inline constexpr char kStatusMember[] = "status";
inline constexpr char kTransferIdsMember[] = "transfer_ids";
inline constexpr char kTransfersHeldMember[] = "transfers";  // older journals: a count
inline constexpr char kTransferIdMember[] = "transfer_id";
inline constexpr char kCheckpointMember[] = "checkpoint";
inline constexpr char kCheckpointFromMember[] = "from";
inline constexpr char kCheckpointBytesMember[] = "bytes";
inline constexpr char kSnapKey[] = "snap_log";
inline constexpr char kInputKey[] = "input_content";
inline constexpr char kJournalExtraKey[] = "extra";
inline constexpr char kSkipMember[] = "is_skip";
inline constexpr char kAccountIdMember[] = "lm_account_id";
inline constexpr char kGroupIdMember[] = "group_id";
inline constexpr char kMarginSymbolMember[] = "margin_input";
inline constexpr char kCommissionSymbolMember[] = "commission_input";
inline constexpr char kDirectionMember[] = "direction";
inline constexpr char kHedgeMember[] = "hedge";
inline constexpr char kOffsetMember[] = "offset";
inline constexpr char kAdjustAccountMember[] = "adjustcommission_input";
inline constexpr char kAdjustAmountMember[] = "adjust_commission";

// The trading status as the journal holds it: as a number in "trading day ready", as a journal
// word in a status load.
inline constexpr int kTradingStatusCode = 1;
inline constexpr char kTradingStatusWord[] = "\"kTrading\"";

}  // namespace lm
