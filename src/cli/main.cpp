// afetune: reads and writes the tuning parameters of the voice processor.
// One command per invocation; the exit code is the command's result.

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  if (isatty(STDOUT_FILENO) == 0) {
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  }

  int result = ops::RESULT_OK;
  transport::connect_device();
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
