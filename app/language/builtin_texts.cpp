/*
 * Holds the built-in English texts by message number: one constant table for the main program and
 * a derived table for the installer. BuiltinTexts hands either one out as a span, and
 * FindBuiltinText scans that span for a number. The language table loads these texts when no file
 * is read, and falls back to them for numbers a loaded file lacks. The installer table is built
 * once, on first use, by copying the main table, swapping in the installer's wordings, dropping
 * one message and adding two.
 */
#include "app/language/builtin_texts.h"

#include <algorithm>
#include <array>
#include <vector>

namespace airhop {

namespace {

// Numbers ascend with gaps: 24, 56, 63, 96 and 102 are absent. The 100 entries are what the table
// test counts. Some pairs repeat a text under two numbers, such as 25 and 26 or 43 and 95. Entry
// 88 holds a real newline character, unlike file texts that use the backslash-n pair. Entries 29
// and 30 contain a %s placeholder.
constexpr BuiltinText kMainProgram[] = {
    {8, "This application will not run on your current version OS. Please upgrade your OS."},
    {9, "This application is already running."},
    {10, "OK"},
    {11, "Cancel"},
    {12, "Yes"},
    {13, "No"},
    {14, "Cancel"},
    {15, "Continue"},
    {16, "Files are missing or invalid. Failed to start the application. Reinstall/remove the application."},
    {17, "Administrator privileges are required to install/uninstall this program. Installation/uninstallation "
         "aborted."},
    {18, "Starting..."},
    {19, "Agree"},
    {20, "Disagree"},
    {21, "You are about to remove the Airhop Connection from your computer. Would you like to continue?"},
    {22, "Installation is complete."},
    {23, "Uninstallation is complete."},
    {25, "AutoPlay"},
    {26, "AutoPlay"},
    {27, "Scan and fix (recommended)"},
    {28, "Scan and fix (recommended)"},
    {29, "Searching for %s."},
    {30, "Connecting to %s."},
    {31, "Preparing to search."},
    {32, "No projector was found."},
    {33, "Do you want to search and connect again?"},
    {34, "Searching for Airhop Connection USB Key Adapter."},
    {35, "Insert the Airhop Connection USB Key Adapter."},
    {36, "Click [Next] to continue."},
    {37, "Multiple Airhop Connection USB Key Adapters detected. Select the Airhop Connection USB Key Adapter that "
         "you want to use."},
    {38, "Cannot detect Airhop Connection USB Key Adapter."},
    {39, "Updating Airhop Connection USB Key Adapter."},
    {40, "Do not remove the Airhop Connection USB Key Adapter."},
    {41, "An error occurred during maintenance. Reinsert the Airhop Connection USB Key Adapter and try again."},
    {42, "Select the Airhop Connection USB Key Adapter to repair."},
    {43, "Next >"},
    {44, "< Back"},
    {45, "Airhop Connection Maintenance Tools"},
    {46, "Exit"},
    {47, "Reconnect"},
    {48, "Start"},
    {49, "Network adapter information could not be obtained."},
    {50, "Cannot connect because another PC is using the projector."},
    {51, "Another PC is using the projector. Do you want to continue the connection process?"},
    {52, "Cannot connect because the projector is being used."},
    {53, "Cannot find information at the connection target. Insert the Airhop Connection USB Key Adapter into the "
         "projector you want to connect to."},
    {54, "The screen resolution of this computer is higher than the projector supports. Lower the screen "
         "resolution and connect again."},
    {55, "Failed to reconfigure the firewall settings."},
    {57, "Cannot connect because there is no unused IP address."},
    {58, "Connection to the projector failed."},
    {59, "The projector has disconnected."},
    {60, "A network error occurred."},
    {61, "Another PC has connected to the currently connected projector. The projector was disconnected."},
    {62, "SSID switching failed. Check the projector's status and the status of the wireless adaptor in the PC."},
    {64, "You need to restart your computer to complete the installation."},
    {65, "Unable to search for projectors due to firewall. Do you want to disable the firewall?"},
    {66, "Airhop Connection Ver.1.26 Settings"},
    {67, "Fine"},
    {68, "Normal"},
    {69, "Fast"},
    {70, "General settings"},
    {71, "Adjust performance"},
    {72, "Transfer layered window"},
    {73, "Use full-screen video transfer"},
    {74, "Encrypt communications"},
    {75, "Disable interrupt connection"},
    {76, "Switch Wireless LAN"},
    {77, "Select the network adapter you want to use."},
    {78, "Airhop Connection"},
    {79, "Wireless network connection settings were changed. If the wireless network utility is operating, stop it "
         "and restart Airhop Connection."},
    {80, "Cannot start this application because other TARVO Projector software (Netvane) is already running."},
    {81, "Cannot start this application because other TARVO Projector software (Vireth) is already running."},
    {82, "Troubleshooting"},
    {83, "Airhop Connection Ver.1.26 Troubleshooting"},
    {84, "Welcome to the Airhop Connection setup wizard"},
    {85, "This wizard installs Airhop Connection on your computer. Please close all other programs before "
         "installing."},
    {86, "Version"},
    {87, "Press the Troubleshooting button and check the solution."},
    {88, "Cannot connect to the projector using this version of Airhop Connection.\nInstall the latest version of "
         "Airhop Connection."},
    {89, "To output audio from the projector, restart applications such as PowerPoint or Windows Media Player."},
    {90, "To output audio from the computer, restart applications such as PowerPoint or Windows Media Player."},
    {91, "Restart"},
    {92, "An older version of Airhop Connection is already installed on your computer. To use the Airhop Connection "
         "function with the projector currently being used, you need to uninstall the old version of Airhop "
         "Connection and then install the new version."},
    {93, "Do you want to uninstall the old version of Airhop Connection and then install the new version?"},
    {94, "Version information"},
    {95, "Next >"},
    {97, "You need administrator privileges to execute maintenance tool."},
    {100, "You need to restart your computer to enable Audio Output. Select \"Yes\" to restart now, or select \"No\" "
          "to restart later."},
    {101, "You need to restart your computer to enable Audio Output."},
    {103, "Output audio from the projector"},
    {104, "Audio Output"},
    {105, "In the future, do not show me this dialog box"},
    {106, "Restore Defaults"},
    {107, "The new settings take effect at the next connection."},
    {108, "The settings could not be saved."},
    {109, "Cannot uninstall while Airhop Connection is being used."},
    {110, "The wireless LAN is off."},
    {111, "Turn on the wireless LAN, and then try searching again."},
    {112, "Do you want to turn on the wireless LAN and then perform a search?"},
    {113, "Do you want to turn on the wireless LAN?"},
    {114, "Cannot start this application because other TARVO Projector software (Quorvex) is already running."},
};

// The installer's replacements for 80 and 81 come first, then the texts for 98 and 99, which the
// main table lacks. MakeInstallerTable relies on this order.
constexpr BuiltinText kInstallerChanges[] = {
    {80, "Cannot start this application while Netvane is running."},
    {81, "Cannot start this application while Vireth is running."},
    {98, "Maintenance complete."},
    {99, "To run this application, insert the Airhop Connection USB Key into the projector. After acquiring the "
         "connection point information, reinsert the Airhop Connection USB Key into the computer. "},
};

// Result: every main entry except 114, with 80 and 81 replaced, plus 98 and 99, in ascending
// order. That is 100 - 1 + 2 = 101 entries.
std::vector<BuiltinText> MakeInstallerTable() {
  std::vector<BuiltinText> table;
  for (const BuiltinText& t : kMainProgram) {
    // The installer has no message 114; its Text(114) comes back empty.
    if (t.number == 114) continue;
    auto change = std::find_if(std::begin(kInstallerChanges), std::end(kInstallerChanges),
                               [&](const BuiltinText& c) { return c.number == t.number; });
    // Replaced numbers are swapped in place rather than appended, so 80 and 81 each appear once.
    table.push_back(change != std::end(kInstallerChanges) ? *change : t);
  }
  // Indexes 2 and 3 must stay the 98 and 99 entries. Reordering kInstallerChanges would append a
  // duplicate 80 or 81 instead.
  table.push_back(kInstallerChanges[2]);
  table.push_back(kInstallerChanges[3]);
  // The appended 98 and 99 land after 114's neighbours at the end; sorting moves them between 97
  // and 100, so the installer table ascends like the main one.
  std::sort(table.begin(), table.end(), [](const BuiltinText& a, const BuiltinText& b) { return a.number < b.number; });
  return table;
}

}  // namespace

std::span<const BuiltinText> BuiltinTexts(TextVariant variant) {
  if (variant == TextVariant::kInstaller) {
    // A function-local static is built on the first installer request, with initialisation guarded
    // by the language, and lives until exit. The returned span therefore stays valid.
    static const std::vector<BuiltinText> installer = MakeInstallerTable();
    return installer;
  }
  // The span refers to the constant array, which has static storage duration.
  return kMainProgram;
}

// A linear scan that returns the first entry with `number`, or null when the variant lacks it, as
// 114 does for the installer.
const char* FindBuiltinText(TextVariant variant, int number) {
  for (const auto& t : BuiltinTexts(variant)) {
    if (t.number == number) return t.text;
  }
  return nullptr;
}

}  // namespace airhop
