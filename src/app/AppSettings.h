#pragma once

// Fixed settings of the build and names the whole program shares.

namespace bms::app {

// The maker's addresses shown by the two link controls; set at configure time.
inline constexpr const char* webSiteAddress = BMS_WEB_SITE_ADDRESS;
inline constexpr const char* mailAddress = BMS_MAIL_ADDRESS;

// Captions every message box and names the desktop entry.
inline constexpr const char* kApplicationName = "BMS Monitor";
inline constexpr const char* kWindowCaption = "Veltrix Battery Management System V1.3 ";

}  // namespace bms::app
