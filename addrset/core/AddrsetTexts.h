// The texts that Addrset shows, in one place, so the dialogs, the command line tool and the
// tests use the very same words.
#pragma once

namespace addrset::text {

// Holds the user-visible wording as constant arrays, some of them printf formats whose conversions
// have to match the arguments their callers pass.
inline constexpr char kTitle[] = "Addrset";
inline constexpr char kSettingsTitle[] = "IP Configuration";
inline constexpr char kErrorCaption[] = "Error";

inline constexpr char kSocketsFailed[] = "Windows sockets initialization failed.";
// Takes eight int arguments: the four octets of the later adapter, then those of the earlier one.
// AdapterConflictMessages sizes its buffer with sizeof on this text, so it has to stay an array; a
// pointer would yield only the pointer's size.
inline constexpr char kNicConflict[] =
    "NIC IP address conflict! they must have different IP segment.\r\n"
    "[%d.%d.%d.%d][%d.%d.%d.%d]";
inline constexpr char kSelectNicFirst[] = "Select the NIC first.";
inline constexpr char kNoAck[] = "No ACK";
inline constexpr char kAllForced[] =
    "All cameras are forced to temporary IP address. \nThis address is not stored in the "
    "camera.";
inline constexpr char kNoFreeAddress[] =
    "No free address is left on the NIC's subnet for the remaining cameras.";
inline constexpr char kAccessDenied[] = "Access Denied!";
inline constexpr char kCannotCommunicate[] = "Cannot communicate with the camera. Try [AutoConfig]";
// Takes one unsigned value and prints it in hexadecimal without a prefix, so 0x7002 reads "Error
// 7002".
inline constexpr char kErrorFormat[] = "Error %x";
inline constexpr char kSuccess[] = "Success";

inline constexpr char kGood[] = "Good";
inline constexpr char kNoGood[] = "NoGood";
inline constexpr char kEnabled[] = "Enabled";

inline constexpr char kStep1[] = "1. Select the NIC ";
inline constexpr char kStep2[] = "2. Scan cameras and check the settings";
inline constexpr char kStep3[] =
    "3. The cameras which have wrong IP settings are listed in red. \n    Correct the IP "
    "settings by cliking  \"AutoConfig\".";

}  // namespace addrset::text
