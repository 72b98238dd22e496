// The channels of one deliverable. Each deliverable that links this library gets its own objects
// (the library is linked statically and its symbols stay hidden), opened on first use.
#pragma once

#include "common/log/log_channel.h"

namespace airhop::logs {

CLogChannel& RvcGlobal();          // "RVCGLOBALLOG"
CLogChannel& WvInfo();             // "WVINFOLOG"
CLogChannel& WvReceive();          // "WVRECEIVELOG"
CLogChannel& RvcFunction();        // "RVCFUNCTIONLOG"
CLogChannel& RvcPerformance();     // "RVCPERFORMANCELOG"
CLogChannel& RvcPerformance2();    // "RVCPERFORMANCELOG2" (stamps off)
CLogChannel& RvcEncode();          // "RVCENCODELOG"
CLogChannel& RvcRect();            // "RVCRECTLOG"
CLogChannel& RvcWorkflow();        // "RVCWORKFLOWLOG"
CLogChannel& RvcSocket();          // "RVCSOCKETLOG"
CLogChannel& RvcPrjManag();        // "RVCPRJMANAGLOG"
CLogChannel& RvcAutoMode();        // "RVCAUTOMODELOG"
CLogChannel& RvcSendCtrl();        // "RVCSENDCTRLLOG"
CLogChannel& RvcSearchConnect();   // "RVC_SEARCH_CONNECT_LOG"
CLogChannel& RvcAudio();           // "RVCAUDIOLOG"
CLogChannel& RvcAudioP();          // "RVCAUDIOPLOG"
CLogChannel& RvcAudioT();          // "RVCAUDIOTLOG"

}  // namespace airhop::logs
