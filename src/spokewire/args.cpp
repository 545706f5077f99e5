#include "spokewire/args.hpp"

#include <CLI/CLI.hpp>

namespace spokewire {
namespace {

// Numbers on the command line are unsigned decimal, whatever their leading
// zeros: CLI11 alone would read 01000 as octal and accept 0x50 and " 80".
// Leading zeros are dropped here, before CLI11 converts and range-checks.
CLI::Validator unsigned_decimal() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          return "'" + text + "' is not an unsigned decimal number";
        }
        const auto first_significant = text.find_first_not_of('0');
        text = first_significant == std::string::npos ? "0" : text.substr(first_significant);
        return {};
      },
      "", "UNSIGNED_DECIMAL");
}

}  // namespace

std::variant<Args, ExitNow> parse_args(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  Args args;
  CLI::App app{"Smart trainer and sensor to WebSocket bridge for Vantrel", "spokewire"};
  app.add_flag("--sim", args.sim, "Use the simulated trainer instead of Bluetooth");
  app.add_option("--device", args.device,
                 "Connect to this trainer at startup (Bluetooth address or name fragment, e.g. KICKR)")
      ->type_name("DEVICE");
  app.add_option("--port", args.port, "WebSocket port on 127.0.0.1")
      ->type_name("PORT")
      ->capture_default_str()
      ->transform(unsigned_decimal());
  app.add_option("--parent-pid", args.parent_pid,
                 "Exit when this process (the game) is gone, so a crashed or killed game never leaves an "
                 "orphaned bridge holding the port")
      ->type_name("PARENT_PID")
      ->transform(unsigned_decimal());
  app.add_option("--allow-origin", args.allowed_origins,
                 "Also accept WebSocket handshakes from this browser origin (exact match, e.g. "
                 "https://play.vantrel.example); may be given more than once")
      ->type_name("ORIGIN")
      ->allow_extra_args(false);
  app.add_option("--record", args.record, "Write the trace of the devices and the game link to this file")
      ->type_name("FILE");
  app.add_flag("--anonymise", args.anonymise, "Name devices in the trace by placeholders, not their addresses and names");
  app.add_flag("--doctor", args.doctor, "Check the Bluetooth adapter, the port and the devices, explain and exit");
  app.add_flag("--json", args.json, "With --doctor: print the findings as JSON");
  auto* trace = app.add_subcommand("trace", "Print a trace's timeline for a bug report");
  trace->add_option("file", args.trace_file, "The trace (from --record or the status page's report)")
      ->required()
      ->type_name("FILE");
  trace->add_flag("--json", args.json, "Print it as JSON");
  app.set_version_flag("--version", std::string(version_text()), "Print the version and exit");

  // CLI11 wants argv in reverse order without the program name.
  std::vector<std::string> rest(argv.rbegin(), argv.rend());
  if (!rest.empty()) rest.pop_back();
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return ExitNow{0};
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    return ExitNow{0};
  } catch (const CLI::ParseError& e) {
    // CLI11's own exit codes differ; every usage error is status 2 here.
    err << "error: " << e.what() << "\n\nUsage: spokewire [OPTIONS]\n\nFor more information, try '--help'.\n";
    return ExitNow{2};
  }
  return args;
}

std::string_view version_text() { return "spokewire " SPOKEWIRE_VERSION; }

TrainerTarget initial_target(const Args& args) {
  if (args.sim) return target::Sim{};
  if (args.device) return target::Device{*args.device};
  return target::None{};
}

}  // namespace spokewire
