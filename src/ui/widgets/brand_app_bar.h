#pragma once

#include <QList>

#include <functional>

class AppBar;
class AppLocalizations;
class QWidget;

// The app bar of the main sections: a round profile button at the start (it opens the profile),
// the brand title centred, the given actions at the end followed by 8 pixels of space.
[[nodiscard]] AppBar* brandAppBar(QWidget* parent, std::function<void()> openProfile,
                                  const AppLocalizations* l10n, QList<QWidget*> actions = {});
