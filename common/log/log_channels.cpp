#include "common/log/log_channels.h"

namespace airhop::logs {

// Function-local statics: each deliverable that links this library holds its own objects, opened on
// first use and closed when the deliverable ends.
#define AIRHOP_LOG_CHANNEL(Accessor, ...)   \
  CLogChannel& Accessor() {                 \
    static CLogChannel channel(__VA_ARGS__); \
    return channel;                         \
  }

AIRHOP_LOG_CHANNEL(RvcGlobal, "RVCGLOBALLOG")
AIRHOP_LOG_CHANNEL(WvInfo, "WVINFOLOG")
AIRHOP_LOG_CHANNEL(WvReceive, "WVRECEIVELOG")
AIRHOP_LOG_CHANNEL(RvcFunction, "RVCFUNCTIONLOG")
AIRHOP_LOG_CHANNEL(RvcPerformance, "RVCPERFORMANCELOG")
AIRHOP_LOG_CHANNEL(RvcPerformance2, "RVCPERFORMANCELOG2", false, false)
AIRHOP_LOG_CHANNEL(RvcEncode, "RVCENCODELOG")
AIRHOP_LOG_CHANNEL(RvcRect, "RVCRECTLOG")
AIRHOP_LOG_CHANNEL(RvcWorkflow, "RVCWORKFLOWLOG")
AIRHOP_LOG_CHANNEL(RvcSocket, "RVCSOCKETLOG")
AIRHOP_LOG_CHANNEL(RvcPrjManag, "RVCPRJMANAGLOG")
AIRHOP_LOG_CHANNEL(RvcAutoMode, "RVCAUTOMODELOG")
AIRHOP_LOG_CHANNEL(RvcSendCtrl, "RVCSENDCTRLLOG")
AIRHOP_LOG_CHANNEL(RvcSearchConnect, "RVC_SEARCH_CONNECT_LOG")
AIRHOP_LOG_CHANNEL(RvcAudio, "RVCAUDIOLOG")
AIRHOP_LOG_CHANNEL(RvcAudioP, "RVCAUDIOPLOG")
AIRHOP_LOG_CHANNEL(RvcAudioT, "RVCAUDIOTLOG")

#undef AIRHOP_LOG_CHANNEL

}  // namespace airhop::logs
