/*
 * Holds the table of result rules and its two lookups: FindResultRule scans kRules for the row
 * with a code, and ResultColumnOf picks that row's before or after column, falling back to an
 * empty column whose action is kUnknown. Rows use aggregate initialization in ResultRule's field
 * order, so trailing values set sameModeBefore, sameModeAfter, closeAudioAfter and
 * managerErrorBefore in that order.
 */
#include "app/ah/result_table.h"

#include "app/language/own_texts.h"
#include "platform/ui/ui_types.h"

namespace airhop {

namespace {

using A = ResultAction;
// A value-initialized column: action kUnknown, no log line, message 0, no box type and no detail;
// it stands both for a column a code never takes and for a code missing from the table.
constexpr ResultColumn kNone{};
constexpr std::uint32_t kWarning = ui::MB_ICONWARNING;

// Columns read as action, log, message, boxType, detail. Row examples: kResultNoWirelessAdapter's
// trailing values leave the three flags false and set managerErrorBefore to 59;
// kResultReconnectFailed's lone true is sameModeBefore; kResultInterrupted's false, true, true set
// sameModeAfter and closeAudioAfter.
constexpr ResultRule kRules[] = {
    {kResultConnected, {A::kEnterSession}, {A::kNormalEnd}},
    {kResultCancelled, {A::kEnd}, {A::kEnd}},
    {kResultNotFound, {A::kEnd, "AH:Not Found."}, kNone},
    {kResultTakeOverDeclined, {A::kEnd, "AH:Continuation refusal of user of connected processing."}, kNone},
    {kResultPrepareFailed, {A::kAsk, "AH:Error ConnectPrepare.", 58}, kNone},
    {kResultConnectFailedA, {A::kAsk, "AH:Error Connect. A", 58}, kNone},
    {kResultConnectFailedB, {A::kAsk, "AH:Error Connect. B", 58}, kNone},
    {kResultNoWirelessAdapter, {A::kBoxThenEnd, "AH:Error WLAN Not Found.", 49, kWarning}, kNone,
     false, false, false, 59},
    {kResultNoInterruption, {A::kBoxThenEnd, "AH:Error Not interruption.", 50}, kNone},
    {kResultSsidSwitchFailed, {A::kAsk, "AH:Error ESSID Setting.", 62}, kNone},
    {kResultInterrupted, kNone, {A::kAsk, "AH:Interrupt of other PC", 61}, false, true, true},
    {kResultProjectorEnded, kNone, {A::kAsk, "AH:ErrorCutting from PJ.", 59}, false, true, true},
    {kResultNetworkError, kNone, {A::kAsk, "AH:Error OVEL Nettowork.", 60}, false, true, true},
    {kResultEngineError, kNone, {A::kAsk, "AH:Error OVEL Nettowork.", 60}, false, true, true},
    {kResultProjectorInUse, {A::kBoxThenEnd, "AH:Error PJ Using.", 52}, kNone},
    {kResultNoFreeAddress, {A::kAsk, "AH:Error non free IP adder.", 57}, kNone},
    {kResultSsidChanged, {A::kAsk, "AH:Error ESSID Not Equal.", 79}, {A::kAsk, "AH:Error ESSID Not Equal.", 79},
     false, true, true},
    {kResultNeedsNewerVersion, {A::kBoxThenEnd, "AH:Not Support Type PJ.", 88, kWarning},
     {A::kBoxThenEnd, "AH:ErrorCutting from PJ.", 88, kWarning}},
    {kResultReconnectRequested, {A::kReconnect, "AH:Error Reconnect."}, {A::kReconnect, "AH:Error Reconnect."}},
    {kResultReconnectFailed, {A::kAsk, "AH:Error OVEL Nettowork.", 60}, kNone, true},
    {kResultScreenCastRefused,
     {A::kBoxThenEnd, "AH:Error Screen cast refused.", 58, kWarning,
      own_text::kScreenCastRefused},
     kNone},
    {kResultScreenCastFailed,
     {A::kBoxThenEnd, "AH:Error No screen cast.", 58, kWarning,
      own_text::kScreenCastUnavailable},
     kNone},
};

}  // namespace

// Linear scan where the first row with the code wins; a code with no row, such as 21, gives
// nullptr.
const ResultRule* FindResultRule(int code) {
  for (const ResultRule& rule : kRules) {
    if (rule.code == code) return &rule;
  }
  return nullptr;
}

// Example: ResultColumnOf(kResultInterrupted, false) returns kNone, hence kUnknown, because that
// code only has an after column.
ResultColumn ResultColumnOf(int code, bool afterSession) {
  const ResultRule* rule = FindResultRule(code);
  if (rule == nullptr) return kNone;
  return afterSession ? rule->after : rule->before;
}

}  // namespace airhop
