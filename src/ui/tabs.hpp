#pragma once
// The tab bodies. Each lays out widgets bound to its state and calls the controller on a click.

#include "ui/app.hpp"

void home_tab(App& app);
void statements_stub_tab(App& app);
void accounts_tab(SberUi& sber);
void statements_tab(SberUi& sber, const DesktopActions& desktop);
void mail_tab(MailUi& mail, FrameRequests& requests, Instant now);
void settings_tab(MailUi& mail, const DesktopActions& desktop, Instant now);
