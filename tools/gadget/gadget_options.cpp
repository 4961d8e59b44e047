/*
 * Turns argv into a filled options value, or ends the process with a message. parse_options runs
 * getopt_long over LONG_OPTIONS and hands each code but HELP to parse_one, which checks the text
 * and stores it. Words are looked up in tables through parse_choice, numbers are held to an upper
 * limit by parse_number, and what they refuse goes to usage_error, which doesn't return. The
 * information word is settled after the loop, since the options it depends on may come in any
 * order.
 */
#include "gadget_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "option_words.h"

namespace gadget {

namespace {

// Because it never returns, callers go on after a failed check without an else branch. The format
// attribute has the compiler check the arguments against fmt.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void usage_error(const char* fmt, ...) {
  std::fputs("afetune-gadget: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputs("\nTry 'afetune-gadget --help'.\n", stderr);
  std::exit(EXIT_GADGET_ERROR);
}

using option_words::choice;
using option_words::COEFFICIENT_SHAPES;
using option_words::DEVICE_TYPES;
using option_words::parse_number;
using option_words::WRITE_MODES;

// What a real bus can show: a stall, no answer, or a short answer.
constexpr choice<vdev::fault_kind> FAULT_KINDS[] = {
    {"stall", vdev::FAULT_STALL},
    {"timeout", vdev::FAULT_TIMEOUT},
    {"short", vdev::FAULT_SHORT},
};
constexpr choice<audio_function> AUDIO_FUNCTIONS[] = {
    {"auto", AUDIO_AUTO},
    {"uac1", AUDIO_UAC1},
    {"uac2", AUDIO_UAC2},
    {"midi", AUDIO_MIDI},
};

template <typename Table>
auto parse_choice(const char* text, const Table& table, const char* what) {
  // decltype of a member access gives the member's declared type, so the const of the table
  // doesn't carry over and find_choice can write to value.
  decltype(table[0].value) value{};
  std::string words;
  // words matters only when the lookup fails: it fills the parentheses of the message.
  if (!option_words::find_choice(text, table, value, words)) {
    usage_error("unknown %s '%s' (%s)", what, text, words.c_str());
  }
  return value;
}

// Null means that no kind was given: getopt_long leaves optarg null for a bare --fail-writes, and
// add_rule starts its kind as null. Both then mean a stall.
vdev::fault_kind parse_kind(const char* text) {
  return text == nullptr ? vdev::FAULT_STALL : parse_choice(text, FAULT_KINDS, "fault kind");
}

// The codes start above any character value, so none can equal the '?' that getopt_long returns
// for an option it refuses.
enum {
  TYPE = 0x100,
  FIRMWARE,
  INFO_WORD,
  CONTROL_VERSION,
  VENDOR,
  PRODUCT,
  SET,
  WRITES,
  COEFFICIENTS,
  LATENCY,
  FAIL,
  FAIL_WRITES,
  FAIL_READS,
  LOG,
  NAME,
  UDC,
  AUDIO,
  NO_BIND,
  HELP,
};

// With a null flag field getopt_long returns the code in the last column; the zeroed entry ends
// the table. An optional argument is taken only after an equals sign: in "--fail-writes short" the
// word short is a separate argument, which parse_options refuses.
constexpr option LONG_OPTIONS[] = {
    {"type", required_argument, nullptr, TYPE},
    {"firmware", required_argument, nullptr, FIRMWARE},
    {"info-word", required_argument, nullptr, INFO_WORD},
    {"control-version", required_argument, nullptr, CONTROL_VERSION},
    {"vendor", required_argument, nullptr, VENDOR},
    {"product", required_argument, nullptr, PRODUCT},
    {"set", required_argument, nullptr, SET},
    {"writes", required_argument, nullptr, WRITES},
    {"coefficients", required_argument, nullptr, COEFFICIENTS},
    {"latency", required_argument, nullptr, LATENCY},
    {"fail", required_argument, nullptr, FAIL},
    {"fail-writes", optional_argument, nullptr, FAIL_WRITES},
    {"fail-reads", optional_argument, nullptr, FAIL_READS},
    {"log", required_argument, nullptr, LOG},
    {"name", required_argument, nullptr, NAME},
    {"udc", required_argument, nullptr, UDC},
    {"audio", required_argument, nullptr, AUDIO},
    {"no-bind", no_argument, nullptr, NO_BIND},
    {"help", no_argument, nullptr, HELP},
    {nullptr, 0, nullptr, 0},
};

// The defaults and limits in this text are written by hand. They have to be changed together with
// the initial values in options and the checks in parse_one, such as the 1000 ms of --latency.
constexpr const char* USAGE =
    "Usage: afetune-gadget [OPTIONS]\n"
    "\n"
    "Serves the emulated voice processor on a USB device port (a board's UDC, or\n"
    "dummy_hcd): sets up a configfs gadget with an audio function on interfaces\n"
    "0-2 and the vendor control interface 3 (FunctionFS), binds it to the UDC,\n"
    "answers the vendor requests until SIGINT, SIGTERM or SIGHUP, then removes\n"
    "the gadget. Needs root, configfs, libcomposite and usb_f_fs.\n"
    "\n"
    "Device identity:\n"
    "  --type=smarthome|smarttv   device type (default smarthome)\n"
    "  --firmware=MAJOR.MINOR.PATCH\n"
    "                             firmware version (default 1.2.3)\n"
    "  --info-word=WORD           raw device information word; overrides --type\n"
    "                             and --firmware\n"
    "  --control-version=BYTE     control protocol version reported (default 0x10)\n"
    "  --vendor=ID, --product=ID  USB ids (default: the ids afetune was built for)\n"
    "\n"
    "Device behaviour:\n"
    "  --set=NAME=VALUE           initial value of a parameter; may be repeated\n"
    "  --writes=store|clamp|ignore\n"
    "                             what a parameter write does (default store)\n"
    "  --coefficients=ramp|echo   what the coefficient dumps read (default ramp)\n"
    "  --latency=MS               wait MS milliseconds (at most 1000) before\n"
    "                             answering each vendor request\n"
    "\n"
    "Transfer faults (KIND: stall, timeout, short; default stall):\n"
    "  --fail=N[:KIND]            fault the Nth vendor request, counted from 1;\n"
    "                             may be repeated. stall halts ep0, timeout leaves\n"
    "                             the request unanswered, short answers a read with\n"
    "                             one byte less\n"
    "  --fail-writes[=KIND]       fault every vendor write\n"
    "  --fail-reads[=KIND]        fault every vendor read\n"
    "\n"
    "Gadget:\n"
    "  --udc=NAME                 the UDC to bind (default: the first in /sys/class/udc)\n"
    "  --audio=auto|uac1|uac2|midi\n"
    "                             audio function on interfaces 0-2 (default auto:\n"
    "                             midi and a filler interface on dummy_udc, which\n"
    "                             carries no isochronous endpoints; uac1 elsewhere)\n"
    "  --name=NAME                the gadget's folder in configfs (default afetune)\n"
    "  --no-bind                  set up, but leave binding the UDC (writing its name\n"
    "                             to the gadget's UDC file) to the caller\n"
    "  --log=FILE                 a line per vendor request, as afetune-vdev's log\n"
    "  --help                     show this text\n";

void add_rule(const char* arg, vdev::model_config& config) {
  uint32_t index = 0;
  const char* kind = nullptr;
  if (!option_words::parse_fail_rule(arg, index, kind)) {
    usage_error("bad transfer number in --fail=%s", arg);
  }
  // num_faults is both the count and the next free index, so a full table has to be refused before
  // the store below.
  if (config.num_faults == vdev::MAX_FAULT_RULES) usage_error("too many --fail");
  config.faults[config.num_faults++] = {index, parse_kind(kind)};
}

// A folder name of configfs: no path, nothing hidden.
bool plain_name(const char* text) {
  // Refusing a leading dot also rules out "." and "..", and the loop admits no slash, so the name
  // stays a single path component. A length of 64 passes, 65 does not. Later dots are fine, as in
  // dummy_udc.0.
  if (*text == '\0' || *text == '.' || std::strlen(text) > 64) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    // Explicit ranges keep the test independent of the locale.
    const bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                    (*p >= '0' && *p <= '9') || *p == '-' || *p == '_' || *p == '.';
    if (!ok) return false;
  }
  return true;
}

// arg is null for --no-bind and may be null for --fail-writes and --fail-reads; the other options
// require an argument. A repeated option replaces the earlier value, except --set and --fail,
// which add to a list.
void parse_one(int opt, const char* arg, options& o) {
  unsigned long v = 0;
  switch (opt) {
    case TYPE: o.type = parse_choice(arg, DEVICE_TYPES, "device type"); break;
    case FIRMWARE:
      if (!option_words::parse_firmware(arg, o.major, o.minor, o.patch)) {
        usage_error("bad firmware version '%s' (MAJOR 0-255, MINOR and PATCH 0-15)", arg);
      }
      break;
    case INFO_WORD:
      // The limit passed to parse_number matches the width of the field, so the cast after it
      // loses nothing. The same holds for the version byte and the USB ids.
      if (!parse_number(arg, 0xFFFFFFFFul, v)) usage_error("bad information word '%s'", arg);
      o.config.info_word = static_cast<uint32_t>(v);
      // Tells parse_options to keep this word instead of building one.
      o.raw_info = true;
      break;
    case CONTROL_VERSION:
      if (!parse_number(arg, 0xFF, v)) usage_error("bad control version '%s'", arg);
      o.config.control_version = static_cast<uint8_t>(v);
      break;
    case VENDOR:
    case PRODUCT:
      if (!parse_number(arg, 0xFFFF, v)) usage_error("bad USB id '%s'", arg);
      (opt == VENDOR ? o.config.vendor_id : o.config.product_id) = static_cast<uint16_t>(v);
      break;
    case SET: {
      const char* eq = std::strchr(arg, '=');
      // eq == arg is an empty name, as in "=5". An empty value passes.
      if (eq == nullptr || eq == arg) usage_error("--set takes NAME=VALUE, not '%s'", arg);
      // The split is at the first equals sign, so "a=b=c" gives the name a and the value b=c.
      // Whether the name exists is decided later, when main applies the pairs to the model in this
      // order.
      o.initial.emplace_back(std::string(arg, eq), std::string(eq + 1));
      break;
    }
    case WRITES: o.config.writes = parse_choice(arg, WRITE_MODES, "write behaviour"); break;
    case COEFFICIENTS:
      o.config.coefficients = parse_choice(arg, COEFFICIENT_SHAPES, "coefficient shape");
      break;
    case LATENCY:
      if (!parse_number(arg, 1000, v)) usage_error("bad latency '%s' (0 to 1000 ms)", arg);
      o.latency_ms = static_cast<unsigned>(v);
      break;
    case FAIL: add_rule(arg, o.config); break;
    case FAIL_WRITES: o.config.fail_writes = parse_kind(arg); break;
    case FAIL_READS: o.config.fail_reads = parse_kind(arg); break;
    // Keeps a pointer into argv, which lives as long as the process; name and udc are copied into
    // strings.
    case LOG: o.log_path = arg; break;
    case NAME:
      if (!plain_name(arg)) usage_error("bad gadget name '%s'", arg);
      o.name = arg;
      break;
    case UDC:
      if (!plain_name(arg)) usage_error("bad UDC name '%s'", arg);
      o.udc = arg;
      break;
    case AUDIO: o.audio = parse_choice(arg, AUDIO_FUNCTIONS, "audio function"); break;
    case NO_BIND: o.bind = false; break;
    // Reached for '?', after getopt_long has printed its own message about the option.
    default: usage_error("bad option");
  }
}

}  // namespace

options parse_options(int argc, char** argv) {
  options o;
  // Set before the loop, so that --vendor and --product can replace them.
  o.config.vendor_id = static_cast<uint16_t>(AFETUNE_VENDOR_ID);
  o.config.product_id = static_cast<uint16_t>(AFETUNE_PRODUCT_ID);
  int opt;
  while ((opt = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1) {
    // Acts as soon as it is met: a bad option before --help is still reported, one after it is not
    // looked at.
    if (opt == HELP) {
      std::fputs(USAGE, stdout);
      std::exit(0);
    }
    parse_one(opt, optarg, o);
  }
  // getopt_long moves plain words behind the options, so this catches a stray one wherever it
  // stood.
  if (optind < argc) usage_error("unexpected argument '%s'", argv[optind]);
  // Done last so that order doesn't matter: "--info-word=5 --type=smarttv" keeps 5, and the type
  // has no effect on the word.
  if (!o.raw_info) o.config.info_word = vdev::make_info_word(o.type, o.major, o.minor, o.patch);
  return o;
}

}  // namespace gadget
