// The resend policy of the engine's streams, as an administrator sets it: DWORD values in
// the engine's service key beside LogMask, read when a stream is opened. An absent value
// keeps the built-in default (RESEND_POLICY):
//   ResendLimit          most packets one block may have asked for; 0 = all of the block's
//                        packets (at least 20); 20 gives the classic fixed limit
//   ResendMergeDistance  gaps with at most this many arrived packets between them travel
//                        as one request range
//   ResendRetryMs        an unanswered request is repeated after this long
//   ReorderDistance      a gap is certain once a packet this many ids past it has arrived
//   ReorderWindowMs      gaps at a block's end are asked for this long after it was seen
#pragma once

#include <string>

#include "drivers/svpathd/ResendPlanner.h"

namespace svpathd {

RESEND_POLICY ReadResendPolicy(const std::string& serviceKey);

}  // namespace svpathd
