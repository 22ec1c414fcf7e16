#pragma once
// The application identifier: names the application-data folder (and the desktop
// application id). The shell and the headless driver use this one constant.
namespace tarrow {

inline constexpr const char* kAppIdentifier = "dev.tarrow.tarrowftp";

}  // namespace tarrow
