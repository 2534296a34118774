#pragma once

// Who makes Tarnwick, as the window captions, the banner, the dialogs and the
// desktop files name it.

inline constexpr const char* kProductName = "Tarnwick";
inline constexpr const char* kProductVersion = "1.0.0.0";
inline constexpr const char* kCompanyName = "Quillmere";
inline constexpr const char* kProductDescription = "ICMP network device monitor";
// The maker's web address: shown as text and opened in the default browser.
inline constexpr const char* kMakerUrl = "https://quillmere.example/tarnwick";
// The reverse-domain id of the desktop entry and the AppStream component.
inline constexpr const char* kDesktopFileId = "example.quillmere.Tarnwick";
