// afetune: reads and writes the tuning parameters of the voice processor.
// One command per invocation; the exit code is the command's result.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cli/device_info.h"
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

// Runs the command the arguments name; returns afetune's exit code.
int dispatch(int argc, char** argv, const params::device_type& type, uint32_t info) {
  const params::param_entry* catalogue = params::active_catalogue;
  if (argc == 2) {
    const char* arg = argv[1];
    if (std::strcmp(arg, "test") == 0 || std::strcmp(arg, "-t") == 0) {
      print_connected_line(type, info);
      ops::run_self_test(catalogue);
      return ops::RESULT_OK;
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      print_connected_line(type, info);
      cli::print_usage();
      return ops::RESULT_OK;
    }
    if (std::strcmp(arg, "parameters") == 0 || std::strcmp(arg, "-p") == 0) {
      cli::list_params(catalogue);
      return ops::RESULT_OK;
    }
    if (std::strcmp(arg, "tuning_cmds") == 0 || std::strcmp(arg, "-tc") == 0) {
      cli::list_tuning_cmds(params::tuning_cmd_table);
      return ops::RESULT_OK;
    }
    if (std::strcmp(arg, "PRINTALL") == 0) return ops::print_all(catalogue);
    return ops::run_param_command(arg, catalogue, ops::MODE_GET, "");
  }
  if (argc == 3) {
    // "--help NAME" before any upper-casing: "--HELP" is a parameter name.
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      cli::print_param_help(catalogue, argv[2]);
      return ops::RESULT_OK;
    }
    return ops::run_param_command(argv[1], catalogue, ops::MODE_SET, argv[2]);
  }
  std::printf("Error: Invalid command\n");
  cli::print_usage();
  return ops::RESULT_ARG_COUNT;
}

// Most devices a warning counts exactly; more are still counted.
constexpr int LISTED_DEVICES = 64;

// AFETUNE_DEVICE=[[BUS]:][DEVNUM] picks among several devices; without it
// the first is taken, as always, and a second one is pointed out on stderr.
// Returns false after a message when the variable is malformed.
bool choose_device(transport::device_selector& choice) {
  choice = {transport::ANY_NUMBER, transport::ANY_NUMBER};
  const char* wanted = std::getenv("AFETUNE_DEVICE");
  if (wanted != nullptr && !transport::parse_selector(wanted, choice)) {
    transport::report_error("afetune: AFETUNE_DEVICE: expected [[BUS]:][DEVNUM]\n");
    return false;
  }
  transport::device_location found[LISTED_DEVICES];
  const int count = transport::transport_list(transport::DEVICE_VENDOR_ID,
                                              transport::DEVICE_PRODUCT_ID, found, LISTED_DEVICES);
  if (wanted == nullptr && count > 1) {
    transport::report_error(
        "afetune: %d devices found; using %03d:%03d (set AFETUNE_DEVICE=BUS:DEV to choose)\n",
        count, found[0].bus, found[0].devnum);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (isatty(STDOUT_FILENO) == 0) {
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  }

  int result = ops::RESULT_OK;
  transport::device_selector choice{};
  if (!choose_device(choice)) return ops::RESULT_ARG_COUNT;
  transport::connect_device(&choice);
  const uint32_t info = cli::query_device_info();

  const int code = ops::device_type_of(info);
  const params::device_type* type = params::find_device_type(code);
  if (type == nullptr) {
    transport::report_error("Error: received invalid device type %02x\n",
                            static_cast<unsigned>(code));
    result = transport::EXIT_DEVICE_FAILURE;
  } else {
    params::active_catalogue = type->catalogue;
    params::num_params = type->num_params;
    result = dispatch(argc, argv, *type, info);
  }
  transport::transport_close();
  return result;
}
