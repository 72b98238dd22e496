// The encode types of a display's cycle: the forcing switches of the debug file and the tuning
// dialog set one of them, the capture picks its half-line source for the Ex ones, and the encoder
// chooses per rectangle for any other value (normally kEncodeAuto).
#pragma once

namespace airhop {

constexpr int kEncodeAuto = -1;
constexpr int kEncodeJpeg = 1003;
constexpr int kEncodeLzo = 1004;
constexpr int kEncodeZlib = 1005;
constexpr int kEncodeRaw = 1006;
constexpr int kEncodeJpegEx = 1007;
constexpr int kEncodeLzoEx = 1008;
constexpr int kEncodeVok = 1009;

}  // namespace airhop
