// afetune: reads and writes the tuning parameters of the voice processor.
// One command per invocation; the exit code is the command's result.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cli/connect.h"
#include "cli/listings.h"
#include "cli/usage.h"
#include "ops/param_cmd.h"
#include "ops/print_all.h"
#include "ops/results.h"
#include "ops/self_test.h"
#include "params/catalogue.h"
#include "transport/control_host_support.h"
#include "transport/device_selector.h"
#include "transport/report.h"

namespace {

// Into a pipe or a file, output goes out in blocks of this buffer, which
// lives in the program image rather than on the heap. A larger one saves a few
// writes on the longest dumps but costs more resident memory than it saves.
char stdout_buffer[BUFSIZ];

void print_connected_line(const params::device_type& type, uint32_t info) {
  std::printf("Connected to a %s device, BCD version %d.%d.%d.\n", type.name,
              ops::version_major_of(info), ops::version_minor_of(info),
              ops::version_patch_of(info));
}

// Runs the command the arguments name on the device of `type` over `conn`;
// returns afetune's exit code.
int dispatch(int argc, char** argv, transport::connection& conn, const params::device_type& type,
             uint32_t info) {
  if (argc == 2) {
    const char* arg = argv[1];
    if (std::strcmp(arg, "test") == 0 || std::strcmp(arg, "-t") == 0) {
      print_connected_line(type, info);
      ops::run_self_test(conn, type);
      return ops::RESULT_OK;
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      print_connected_line(type, info);
      cli::print_usage();
      return ops::RESULT_OK;
    }
    if (std::strcmp(arg, "parameters") == 0 || std::strcmp(arg, "-p") == 0) {
      cli::list_params(type);
      return ops::RESULT_OK;
    }
    if (std::strcmp(arg, "tuning_cmds") == 0 || std::strcmp(arg, "-tc") == 0) {
      cli::list_tuning_cmds(params::tuning_cmd_table);
      return ops::RESULT_OK;
    }
    if (std::strcmp(arg, "PRINTALL") == 0) return ops::print_all(conn, type);
    return ops::run_param_command(conn, type, arg, ops::MODE_GET, "");
  }
  if (argc == 3) {
    // "--help NAME" before any upper-casing: "--HELP" is a parameter name.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      cli::print_param_help(type, argv[2]);
      return ops::RESULT_OK;
    }
    return ops::run_param_command(conn, type, argv[1], ops::MODE_SET, argv[2]);
  }
  std::printf("Error: Invalid command\n");
  cli::print_usage();
  return ops::RESULT_ARG_COUNT;
}

// Most devices a choice looks at; more are still counted.
constexpr int LISTED_DEVICES = 64;

// What AFETUNE_DEVICE leaves of the attached devices.
enum device_choice { CHOOSE_FIRST, CHOOSE_LOCATION, CHOOSE_MALFORMED };

// AFETUNE_DEVICE=[[BUS]:][DEVNUM] picks among several devices: `where` is
// the first attached device it selects (one that matches nothing when it
// selects none, so that afetune reports it as any missing device). Without
// it the first device is taken, as always, and when there are several the
// one taken is named on stderr before anything else.
device_choice choose_device(transport::device_location& where) {
  const char* wanted = std::getenv("AFETUNE_DEVICE");
  transport::device_selector selector{transport::ANY_NUMBER, transport::ANY_NUMBER};
  if (wanted != nullptr && !transport::parse_selector(wanted, selector)) {
    transport::report_error("afetune: AFETUNE_DEVICE: expected [[BUS]:][DEVNUM]\n");
    return CHOOSE_MALFORMED;
  }
  transport::device_location found[LISTED_DEVICES];
  const int count = transport::transport_list(transport::DEVICE_VENDOR_ID,
                                              transport::DEVICE_PRODUCT_ID, found, LISTED_DEVICES);
  if (wanted == nullptr) {
    if (count > 1) {
      transport::report_error(
          "afetune: %d devices found; using %03d:%03d (set AFETUNE_DEVICE=BUS:DEV to choose)\n",
          count, found[0].bus, found[0].devnum);
    }
    return CHOOSE_FIRST;
  }
  where = {transport::ANY_NUMBER, transport::ANY_NUMBER};
  for (int i = 0; i < count && i < LISTED_DEVICES; ++i) {
    if (transport::selector_matches(selector, found[i])) {
      where = found[i];
      break;
    }
  }
  return CHOOSE_LOCATION;
}

}  // namespace

int main(int argc, char** argv) {
  if (isatty(STDOUT_FILENO) == 0) {
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  }

  transport::device_location where{};
  const device_choice choice = choose_device(where);
  if (choice == CHOOSE_MALFORMED) return ops::RESULT_ARG_COUNT;
  transport::connection conn;
  const ops::connect_result device =
      cli::connect_or_exit(conn, choice == CHOOSE_LOCATION ? &where : nullptr);
  const int result = dispatch(argc, argv, conn, *device.type, device.info);
  transport::transport_close(conn);
  return result;
}
