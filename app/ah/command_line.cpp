/*
 * Walks the arguments once, logging each one and joining all of them into `whole`, and reads an
 * option from the text after its leading '-' or '/'. "DRIVE" takes the next argument, whatever it
 * is, as its value, so that value is never read as an option.
 */
#include "app/ah/command_line.h"

#include "common/log/log_channels.h"

namespace airhop {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  auto& log = logs::RvcPrjManag();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    log.Print("Cmd Param:%s", arg.c_str());
    if (!out.whole.empty()) out.whole += ' ';
    out.whole += arg;
    // Empty arguments and plain words still go into `whole`, but they never set anything.
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) continue;
    const std::string option = arg.substr(1);
    if (option == "AHCONNECT") {
      out.startedBySwitch = true;
    } else if (option == "DRIVE") {
      // A trailing "DRIVE" with no value sets no drive.
      if (i + 1 >= args.size()) continue;
      // The index moves past the value, so "/DRIVE /DEV_ARRVAL" leaves `devArrival` false.
      const std::string& value = args[++i];
      log.Print("Cmd Param:%s", value.c_str());
      out.whole += ' ';
      out.whole += value;
      // Only a drive letter before the colon names a drive; anything else is ignored.
      if (value.size() >= 2 && value[1] == ':') {
        char letter = value[0];
        // For example, "e:\\" gives 'E', while "1:" passes the colon test but fails the letter
        // test and leaves 0.
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter >= 'A' && letter <= 'Z') out.drive = letter;
      }
    } else if (option == "DEV_ARRVAL") {
      log.Print("DEV_ARRVAL!!");
      out.devArrival = true;
      out.startedBySwitch = true;
    }
  }
  log.Print("AH:CMD LINE [%s]", out.whole.c_str());
  if (out.drive != 0) {
    log.Print("AH:CMD LINE DRIVE %c", out.drive);
  } else {
    log.Print("AH:CMD LINE DRIVE none");
  }
  return out;
}

}  // namespace airhop
