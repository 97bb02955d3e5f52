#pragma once

#include "theme/tokens.h"

// The measures of the profile section, the legal index and the server form.
namespace profile_metrics {

// The page's side padding on a wide screen and a narrow one.
inline constexpr int widePadding = tokens::space::xl;
inline constexpr int narrowPadding = tokens::space::l;
// The two columns of the wide layout.
inline constexpr int leftColumnMaxWidth = 640;
inline constexpr int rightColumnWidth = 360;
inline constexpr int columnGap = tokens::space::xl;
// Cards and groups.
inline constexpr qreal cardRadius = tokens::radius::card;
inline constexpr int cardPadding = tokens::space::l;
inline constexpr int groupDividerInset = tokens::space::l;
inline constexpr int sectionGap = tokens::space::xl;
inline constexpr int sectionTitleGap = tokens::space::s;
// The account card's avatar (radius 26).
inline constexpr int avatarDiameter = 52;
// The quota bars.
inline constexpr int quotaBarHeight = 6;
// The theme toggle.
inline constexpr int themeToggleHeight = 48;
inline constexpr qreal themeToggleRadius = 12;
inline constexpr int themeToggleInset = 4;
inline constexpr int themeToggleIcon = 20;
inline constexpr int themeToggleDuration = tokens::duration::short_;
inline constexpr double themeToggleShadow = 0.08;
// Dialogs and sheets of the section.
inline constexpr int confirmDialogMaxWidth = 440;
inline constexpr int serverDialogMaxWidth = 480;
// The avatar picture is decoded at most this large (pixels per side).
inline constexpr int avatarDecodeSize = 256;

// The legal index: its list at most this wide, the accepted card's radius.
inline constexpr int legalIndexMaxWidth = 560;
inline constexpr qreal legalCardRadius = 16;

// The server form: its width on a screen of its own, the brand title, the button.
inline constexpr int setupMaxWidth = 480;
inline constexpr qreal setupBrandSize = 34;
inline constexpr int setupButtonHeight = 48;

} // namespace profile_metrics

namespace profile_metrics {
// Room under the page on a narrow window, to scroll its end clear of the floating navigation.
inline constexpr int narrowBottomRoom = 96;
} // namespace profile_metrics
