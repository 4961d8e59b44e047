/*
 * Turns the command line of afetune-vdev into an options value and finds where the command to run
 * begins. Options are split into groups, each a namespace with help text, getopt_long entries and
 * a parse function, tied together by GROUPS. parse_options merges the entries into one table and
 * offers each code getopt_long returns to the groups in turn until one takes it. The parsers
 * record values in a shared options object; a bad value ends the process through usage_error, so
 * callers see no error result. The information word is built after the loop, once type and
 * firmware are final, and info_word_of relies on that.
 */
#include "vdev_options.h"

#include <getopt.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "option_words.h"

namespace vdev_cli {

namespace {

// Puts the message between the program name and a pointer to --help, then exits with
// EXIT_VDEV_ERROR. Because it never returns, callers need no error path and can use a parsed value
// right after its check. The format attribute lets the compiler check the arguments against fmt.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void usage_error(const char* fmt, ...) {
  std::fputs("afetune-vdev: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputs("\nTry 'afetune-vdev --help'.\n", stderr);
  std::exit(EXIT_VDEV_ERROR);
}

using option_words::choice;
using option_words::COEFFICIENT_SHAPES;
using option_words::DEVICE_TYPES;
using option_words::parse_number;
using option_words::WRITE_MODES;

// Shared through parse_kind by --fail, --fail-writes, --fail-reads and --fail-get-config. The help
// text of the faults group repeats these words by hand, so a new kind has to be added in both
// places.
constexpr choice<vdev::fault_kind> FAULT_KINDS[] = {
    {"stall", vdev::FAULT_STALL},
    {"timeout", vdev::FAULT_TIMEOUT},
    {"gone", vdev::FAULT_GONE},
    {"short", vdev::FAULT_SHORT},
};

// The value `text` names in `table`; any other word is a usage error that
// lists the words there are.
template <typename Table>
auto parse_choice(const char* text, const Table& table, const char* what) {
  // The type comes from the table's own value member, so one template serves tables of different
  // value types and its return type follows.
  decltype(table[0].value) value{};
  std::string words;
  if (!option_words::find_choice(text, table, value, words)) {
    usage_error("unknown %s '%s' (%s)", what, text, words.c_str());
  }
  return value;
}

// A fault kind given after '=' or ':'; stall when there is none.
vdev::fault_kind parse_kind(const char* text) {
  // getopt_long leaves optarg null when an optional argument is absent, so a bare --fail-reads
  // arrives here as null. The kind of such an option has to be joined with '=': in '--fail-reads
  // timeout' the word timeout is taken as the start of the command.
  return text == nullptr ? vdev::FAULT_STALL : parse_choice(text, FAULT_KINDS, "fault kind");
}

/// One group of options: its part of --help, its long options (ending with
/// an empty entry) and the parser of those options, which returns false for
/// an option of another group.
struct option_group {
  // Printed unchanged by print_usage, so the line breaks and the blank line after a group belong
  // to the text itself.
  const char* usage;
  // all_long_options walks this up to an entry with a null name; a table without one would be read
  // past its end.
  const option* long_options;
  // arg is optarg, which is null for an option without an argument, so a parser may read it only
  // for codes that carry one.
  bool (*parse)(int opt, const char* arg, options& o);
};

// Each group numbers its options from its own base, so the codes never meet.

namespace identity {

// The codes start above the range of a char, so none can be mistaken for the '?' that getopt_long
// returns for an unknown option. Bases 0x100 apart leave room for 256 codes in a group.
enum { TYPE = 0x100, FIRMWARE, INFO_WORD, CONTROL_VERSION, VENDOR, PRODUCT };

// With a null flag pointer getopt_long returns the last field, so that is the code parse receives.
constexpr option long_options[] = {
    {"type", required_argument, nullptr, TYPE},
    {"firmware", required_argument, nullptr, FIRMWARE},
    {"info-word", required_argument, nullptr, INFO_WORD},
    {"control-version", required_argument, nullptr, CONTROL_VERSION},
    {"vendor", required_argument, nullptr, VENDOR},
    {"product", required_argument, nullptr, PRODUCT},
    {nullptr, 0, nullptr, 0},
};

// The defaults quoted here are plain text. Firmware 1.2.3, for one, comes from the initial values
// in options, so a change there needs the same change here.
constexpr const char* usage =
    "Device identity:\n"
    "  --type=smarthome|smarttv   device type (default smarthome); of every device\n"
    "                             that --devices gives no type\n"
    "  --firmware=MAJOR.MINOR.PATCH\n"
    "                             firmware version (default 1.2.3)\n"
    "  --info-word=WORD           raw device information word, e.g. 0x00012303;\n"
    "                             overrides --type and --firmware\n"
    "  --control-version=BYTE     control protocol version reported (default 0x10)\n"
    "  --vendor=ID, --product=ID  USB ids (default: the ids afetune was built for)\n"
    "\n";

// The limit given to parse_number is the largest value the target field can hold, which is why the
// narrowing casts lose nothing. A repeated option overwrites the earlier value.
bool parse(int opt, const char* arg, options& o) {
  unsigned long v = 0;
  switch (opt) {
    case TYPE: o.type = parse_choice(arg, DEVICE_TYPES, "device type"); break;
    case FIRMWARE:
      if (!option_words::parse_firmware(arg, o.major, o.minor, o.patch)) {
        usage_error("bad firmware version '%s' (MAJOR 0-255, MINOR and PATCH 0-15)", arg);
      }
      break;
    case INFO_WORD:
      if (!parse_number(arg, 0xFFFFFFFFul, v)) usage_error("bad information word '%s'", arg);
      o.config.info_word = static_cast<uint32_t>(v);
      // Keeps parse_options from rebuilding the word, so --info-word wins over --type and
      // --firmware whichever comes first.
      o.raw_info = true;
      break;
    case CONTROL_VERSION:
      if (!parse_number(arg, 0xFF, v)) usage_error("bad control version '%s'", arg);
      o.config.control_version = static_cast<uint8_t>(v);
      break;
    case VENDOR:
      if (!parse_number(arg, 0xFFFF, v)) usage_error("bad vendor id '%s'", arg);
      o.config.vendor_id = static_cast<uint16_t>(v);
      break;
    case PRODUCT:
      if (!parse_number(arg, 0xFFFF, v)) usage_error("bad product id '%s'", arg);
      o.config.product_id = static_cast<uint16_t>(v);
      break;
    default: return false;
  }
  return true;
}

}  // namespace identity

namespace setup {

enum {
  BARE = 0x200,
  NO_DEVICE,
  SECOND_DEVICE,
  DEVICES,
  FAIL_OPEN,
  FAIL_CONFIG,
  FAIL_CLAIM,
  FAIL_GET_CONFIG,
  UNPLUG,
  REPLUG
};

constexpr option long_options[] = {
    {"bare", no_argument, nullptr, BARE},
    {"no-device", no_argument, nullptr, NO_DEVICE},
    {"second-device", no_argument, nullptr, SECOND_DEVICE},
    {"devices", required_argument, nullptr, DEVICES},
    {"fail-open", no_argument, nullptr, FAIL_OPEN},
    {"fail-config", no_argument, nullptr, FAIL_CONFIG},
    {"fail-claim", no_argument, nullptr, FAIL_CLAIM},
    {"fail-get-config", optional_argument, nullptr, FAIL_GET_CONFIG},
    {"unplug", required_argument, nullptr, UNPLUG},
    {"replug", required_argument, nullptr, REPLUG},
    {nullptr, 0, nullptr, 0},
};

// The limit of 16 is written out here, so changing MAX_DEVICES means changing this text too. The
// default device number 2 is likewise repeated in add_plug.
constexpr const char* usage =
    "Presence and setup:\n"
    "  By default the device is in the state a Linux host leaves it in after\n"
    "  enumeration: configuration 1 is active and the sound driver (snd-usb-audio)\n"
    "  holds the audio interfaces 0-2. As in the kernel, selecting a configuration\n"
    "  then fails with EBUSY (as it does while any program holds an interface), a\n"
    "  claim of an interface held by the driver or another program fails with\n"
    "  EBUSY, and claims end when the program closes the device or exits.\n"
    "  --bare                     no kernel driver bound and no configuration active:\n"
    "                             selecting configuration 1 succeeds\n"
    "  --no-device                no device at all\n"
    "  --devices=N[:TYPE,...]     N devices (1 to 16) on bus 001, device numbers 2 to\n"
    "                             N+1, each with its own values, claims, transfer\n"
    "                             count and faults; the TYPEs (smarthome, smarttv)\n"
    "                             are those of the first devices in order, the rest\n"
    "                             take --type. Every other option applies to each\n"
    "                             device alike (--fail=N counts each device's own\n"
    "                             transfers)\n"
    "  --second-device            the same as --devices=2\n"
    "  --fail-open                every open of the device node after enumeration is\n"
    "                             refused (EACCES); libusb-0.1.12 then still returns a\n"
    "                             handle, on which setting the configuration fails\n"
    "  --fail-config              selecting a configuration fails (EBUSY)\n"
    "  --fail-claim               claiming an interface fails (EBUSY)\n"
    "  --fail-get-config[=KIND]   fault every GET_CONFIGURATION request\n"
    "  --unplug=MS[:DEV]          MS milliseconds after COMMAND starts, pull the cable\n"
    "                             of device number DEV (default 2): its node and its\n"
    "                             sysfs entry go away; a transfer on the wire fails\n"
    "                             with EPROTO, and every later request on a file\n"
    "                             opened before with ENODEV\n"
    "  --replug=MS[:DEV]          MS milliseconds after COMMAND starts, plug the\n"
    "                             device that had number DEV (default 2) back in. As\n"
    "                             on a Linux host it is a new device with the next\n"
    "                             free device number, and it starts from its\n"
    "                             power-on values: the defaults and --set, not what\n"
    "                             was written before. Both may be repeated\n"
    "\n";

// --devices=N[:TYPE,...]
void parse_devices(const char* arg, options& o) {
  // Splits at the first colon: '3:smarttv,smarthome' gives the count '3' and the list
  // 'smarttv,smarthome'. Without a colon the whole argument is the count.
  const char* colon = std::strchr(arg, ':');
  const std::string count = colon == nullptr ? std::string(arg) : std::string(arg, colon);
  unsigned long n = 0;
  // The limit bounds the count only from above, so zero is refused separately; an empty bus is
  // asked for with --no-device.
  if (!parse_number(count.c_str(), MAX_DEVICES, n) || n == 0) {
    usage_error("bad device count in --devices=%s (1 to %d)", arg, MAX_DEVICES);
  }
  o.devices = static_cast<int>(n);
  // A later --devices replaces an earlier one, so the types listed by the earlier one must not
  // remain.
  o.device_types.clear();
  if (colon == nullptr) return;
  std::string types(colon + 1);
  size_t from = 0;
  // For 'smarthome,smarttv' the first comma is at 9, so substr(0, 9) gives 'smarthome' and from
  // becomes 10. The next find returns npos, which makes substr take the rest, 'smarttv', and ends
  // the loop. An empty piece, as after a trailing comma, is looked up like any other word.
  while (true) {
    const size_t comma = types.find(',', from);
    const std::string word = types.substr(from, comma == std::string::npos ? comma : comma - from);
    o.device_types.push_back(parse_choice(word.c_str(), DEVICE_TYPES, "device type"));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // Fewer types than devices is fine, since info_word_of falls back to the common information word
  // for the rest.
  if (o.device_types.size() > n) usage_error("more types than devices in --devices=%s", arg);
}

// --unplug=MS[:DEV] and --replug=MS[:DEV]
void add_plug(const char* arg, bool replug, options& o) {
  const char* name = replug ? "replug" : "unplug";
  const char* colon = std::strchr(arg, ':');
  const std::string ms = colon == nullptr ? std::string(arg) : std::string(arg, colon);
  unsigned long at = 0;
  // The first device on the bus has number 2, so that one is meant when no ':DEV' follows.
  unsigned long dev = 2;
  if (!parse_number(ms.c_str(), 0xFFFFFFFFul, at)) usage_error("bad time in --%s=%s", name, arg);
  // 127 is the highest device address on a USB bus. The limit is not tied to --devices because a
  // replugged device gets a new number and may be unplugged again under that one. Whether such a
  // device exists is not checked here.
  if (colon != nullptr && (!parse_number(colon + 1, 127, dev) || dev < 2)) {
    usage_error("bad device number in --%s=%s (2 to 127)", name, arg);
  }
  // Events are kept in command-line order, not sorted by time: '--unplug=500 --unplug=100' stores
  // 500 first.
  o.plugs.push_back({static_cast<unsigned>(at), static_cast<int>(dev), replug});
}

bool parse(int opt, const char* arg, options& o) {
  switch (opt) {
    case UNPLUG: add_plug(arg, false, o); break;
    case REPLUG: add_plug(arg, true, o); break;
    case BARE: o.config.kernel_driver = false; break;
    case NO_DEVICE: o.no_device = true; break;
    case SECOND_DEVICE: o.devices = 2; break;
    case DEVICES: parse_devices(arg, o); break;
    case FAIL_OPEN: o.fail_open = true; break;
    case FAIL_CONFIG: o.config.fail_config = true; break;
    case FAIL_CLAIM: o.config.fail_claim = true; break;
    case FAIL_GET_CONFIG: o.config.fail_get_config = parse_kind(arg); break;
    default: return false;
  }
  return true;
}

}  // namespace setup

namespace faults {

enum { FAIL = 0x300, FAIL_WRITES, FAIL_READS };

constexpr option long_options[] = {
    {"fail", required_argument, nullptr, FAIL},
    {"fail-writes", optional_argument, nullptr, FAIL_WRITES},
    {"fail-reads", optional_argument, nullptr, FAIL_READS},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* usage =
    "Transfer faults (KIND: stall, timeout, gone, short; default stall):\n"
    "  --fail=N[:KIND]            fault the Nth vendor control transfer, counted from 1;\n"
    "                             may be repeated. stall fails with EPIPE, timeout\n"
    "                             with ETIMEDOUT once the transfer's timeout (at most\n"
    "                             1 s) has passed, short moves one byte less than asked,\n"
    "                             gone fails it and everything after with ENODEV\n"
    "  --fail-writes[=KIND]       fault every vendor write\n"
    "  --fail-reads[=KIND]        fault every vendor read\n"
    "\n";

// --fail=N[:KIND]
void add_rule(const char* arg, vdev::model_config& config) {
  // '7:gone' gives index 7 and the kind 'gone'; with '7' alone kind stays null, which parse_kind
  // turns into a stall.
  uint32_t index = 0;
  const char* kind = nullptr;
  if (!option_words::parse_fail_rule(arg, index, kind)) {
    usage_error("bad transfer number in --fail=%s", arg);
  }
  // num_faults is both the number of rules and the next free slot, so the room has to be checked
  // before the rule is stored.
  if (config.num_faults == vdev::MAX_FAULT_RULES) usage_error("too many --fail");
  config.faults[config.num_faults++] = {index, parse_kind(kind)};
}

// Each --fail adds a rule, while --fail-writes and --fail-reads hold a single kind, so their last
// use wins.
bool parse(int opt, const char* arg, options& o) {
  switch (opt) {
    case FAIL: add_rule(arg, o.config); break;
    case FAIL_WRITES: o.config.fail_writes = parse_kind(arg); break;
    case FAIL_READS: o.config.fail_reads = parse_kind(arg); break;
    default: return false;
  }
  return true;
}

}  // namespace faults

namespace behaviour {

enum { LATENCY = 0x400, SET, WRITES, COEFFICIENTS, SCENE, SEED, STATE };

constexpr choice<vdev::scene_kind> SCENES[] = {
    {"none", vdev::SCENE_NONE},
    {"talker", vdev::SCENE_TALKER},
};

constexpr option long_options[] = {
    {"latency", required_argument, nullptr, LATENCY},
    {"set", required_argument, nullptr, SET},
    {"writes", required_argument, nullptr, WRITES},
    {"coefficients", required_argument, nullptr, COEFFICIENTS},
    {"scene", required_argument, nullptr, SCENE},
    {"seed", required_argument, nullptr, SEED},
    {"state", required_argument, nullptr, STATE},
    {nullptr, 0, nullptr, 0},
};

// The 1000 ms ceiling of --latency appears here, in the check in parse and in its error message;
// the three have to agree.
constexpr const char* usage =
    "Device behaviour:\n"
    "  --latency=MS               the device takes MS milliseconds (at most 1000) to\n"
    "                             answer each vendor control transfer; a transfer\n"
    "                             whose timeout is not longer fails with ETIMEDOUT\n"
    "  --set=NAME=VALUE           initial value of a parameter; may be repeated.\n"
    "                             Without it every parameter starts at the midpoint\n"
    "                             of its range\n"
    "  --writes=store|clamp|ignore\n"
    "                             what a parameter write does (default store)\n"
    "  --coefficients=ramp|echo   what the coefficient dumps read (default ramp):\n"
    "                             ramp: NLMODEL index i reads -(i+1), AECFILTER of\n"
    "                             microphone m at tap i reads (m+1)*10000+i;\n"
    "                             echo: AECFILTER is a room impulse response whose\n"
    "                             direct sound peaks (1,000,000-30,000*m) at tap\n"
    "                             200+12*m, then a decaying tail with reflections,\n"
    "                             over a noise floor of +-100; NLMODEL is a\n"
    "                             soft-clipping curve rising to 1,000,000\n"
    "  --scene=none|talker        what the live values do (default none: they stay\n"
    "                             as set). talker: someone walks around the device\n"
    "                             at 20-40 degrees a second and speaks for 1.5-3 s\n"
    "                             in every 4 s; DOAANGLE follows them while they\n"
    "                             speak and holds in the pauses, VOICEACTIVITY is 1\n"
    "                             while they speak, AGCGAIN rises from 4 towards\n"
    "                             8-31 then and is back at 4 0.3 s after. Driven by\n"
    "                             time since afetune-vdev started; writes to\n"
    "                             AGCGAIN last until the next transfer\n"
    "  --seed=N                   the scene's seed (default 1): the same seed, the\n"
    "                             same talker; each further device adds 1\n"
    "  --state=FILE               the devices keep their values in FILE from one\n"
    "                             run to the next: loaded at start (--set wins),\n"
    "                             replaced at exit; a missing FILE is made\n"
    "\n";

bool parse(int opt, const char* arg, options& o) {
  unsigned long v = 0;
  switch (opt) {
    case LATENCY:
      if (!parse_number(arg, 1000, v)) usage_error("bad latency '%s' (0 to 1000 ms)", arg);
      o.latency_ms = static_cast<unsigned>(v);
      break;
    case SET: {
      // Splits at the first '=', so a value may contain more of them: 'A=1=2' stores the name 'A'
      // and the value '1=2'. An empty name is refused, an empty value passes. Both stay text here
      // and are not compared with the parameters a device has.
      const char* eq = std::strchr(arg, '=');
      if (eq == nullptr || eq == arg) usage_error("--set takes NAME=VALUE, not '%s'", arg);
      // Appended, so repeated --set options are kept in order, even two for the same name.
      o.initial.emplace_back(std::string(arg, eq), std::string(eq + 1));
      break;
    }
    case WRITES: o.config.writes = parse_choice(arg, WRITE_MODES, "write behaviour"); break;
    case COEFFICIENTS:
      o.config.coefficients = parse_choice(arg, COEFFICIENT_SHAPES, "coefficient shape");
      break;
    case SCENE: o.config.scene = parse_choice(arg, SCENES, "scene"); break;
    case SEED:
      if (!parse_number(arg, 0xFFFFFFFFul, v)) usage_error("bad seed '%s'", arg);
      o.config.seed = static_cast<uint32_t>(v);
      break;
    case STATE:
      if (*arg == '\0') usage_error("--state takes a FILE");
      // Points into argv instead of holding a copy, so argv has to outlive the options.
      o.state_path = arg;
      break;
    default: return false;
  }
  return true;
}

}  // namespace behaviour

namespace logging {

enum { LOG = 0x500 };

constexpr option long_options[] = {
    {"log", required_argument, nullptr, LOG},
    {nullptr, 0, nullptr, 0},
};

// This text ends without a blank line because the --help line of USAGE_TAIL is meant to follow
// directly, so the group has to stay last in GROUPS.
constexpr const char* usage =
    "  --log=FILE                 write a log, flushed line by line: one line per\n"
    "                             control transfer and an event line per\n"
    "                             configuration or interface request as they come,\n"
    "                             then a summary line per device:\n"
    "    t=SECONDS dev=BUS:DEV n=N|std|- dir=in|out bmRequestType=0xXX bRequest=0xXX\n"
    "    wValue=0xXXXX wIndex=0xXXXX wLength=N timeout=MS result=N|-ERRNO data=HEX|-\n"
    "    event t=SECONDS dev=BUS:DEV configuration=N driver=NAME|none [interfaces=LIST]\n"
    "    event t=SECONDS dev=BUS:DEV client=N set-config|claim|release=N\n"
    "    result=0|-ERRNO [reason=TEXT]\n"
    "    event t=SECONDS dev=BUS:DEV client=N closed released=LIST\n"
    "    event t=SECONDS dev=BUS:DEV unplugged\n"
    "    event t=SECONDS dev=BUS:DEV replugged was=BUS:DEV\n"
    "    summary dev=BUS:DEV opens=N closes=N set_configs=N claims=N releases=N\n"
    "    vendor_transfers=N\n"
    "                             n numbers vendor transfers (the N of --fail), std\n"
    "                             marks standard requests; data is what was sent\n"
    "                             (out) or returned (in); client numbers the opened\n"
    "                             files of the device; a refusal's reason runs to\n"
    "                             the end of its line; opens and closes count the\n"
    "                             connections that used the device beyond\n"
    "                             enumeration, closes only explicit ones; refused\n"
    "                             opens add lines open-refused path=PATH\n";

bool parse(int opt, const char* arg, options& o) {
  if (opt != LOG) return false;
  // Also a pointer into argv. The file is not opened here, so an unusable path does not show
  // during parsing.
  o.log_path = arg;
  return true;
}

}  // namespace logging

// The order sets the order of the help text. Dispatch does not depend on it, since no code belongs
// to two groups. A new group needs its namespace and one line here.
constexpr option_group GROUPS[] = {
    {identity::usage, identity::long_options, identity::parse},
    {setup::usage, setup::long_options, setup::parse},
    {faults::usage, faults::long_options, faults::parse},
    {behaviour::usage, behaviour::long_options, behaviour::parse},
    {logging::usage, logging::long_options, logging::parse},
};

// Belongs to no group, so parse_options has to test for it before asking the parsers.
constexpr int HELP = 0x600;

// The 125 in this text is EXIT_VDEV_ERROR written out by hand.
constexpr const char* USAGE_HEAD =
    "Usage: afetune-vdev [OPTIONS] -- COMMAND [ARGS...]\n"
    "\n"
    "Runs COMMAND with an emulated voice processor on USB bus 001 and exits\n"
    "with COMMAND's exit code (128 + signal number if it was killed). Its own\n"
    "errors exit with 125, a COMMAND that cannot be run with 127. Ctrl-C\n"
    "reaches COMMAND, which may still close the device; SIGTERM and SIGHUP\n"
    "sent to afetune-vdev are passed on to COMMAND. SIGUSR1 sent to afetune-vdev\n"
    "unplugs the plugged-in device with the lowest number and SIGUSR2 replugs\n"
    "the unplugged device that was plugged in earliest, as --unplug and\n"
    "--replug do.\n"
    "\n";

constexpr const char* USAGE_TAIL = "  --help                     show this text\n";

// Writes to stdout, unlike usage_error, because help that was asked for is regular output and can
// be piped.
void print_usage() {
  std::fputs(USAGE_HEAD, stdout);
  for (const option_group& g : GROUPS) std::fputs(g.usage, stdout);
  std::fputs(USAGE_TAIL, stdout);
}

// Every group's long options and --help, in one table for getopt_long.
std::vector<option> all_long_options() {
  std::vector<option> all;
  for (const option_group& g : GROUPS) {
    // The empty entry of each group is left out: getopt_long stops at the first one, so a copy in
    // the middle would hide the groups after it.
    for (const option* o = g.long_options; o->name != nullptr; ++o) all.push_back(*o);
  }
  // getopt_long also accepts an unambiguous beginning of a name, such as --vend for --vendor. With
  // one table for all groups, a new option in one group can make a short form of another
  // ambiguous.
  all.push_back({"help", no_argument, nullptr, HELP});
  all.push_back({nullptr, 0, nullptr, 0});
  return all;
}

}  // namespace

options parse_options(int argc, char** argv, int& command_index) {
  options o;
  // Set before the loop so that --vendor and --product can overwrite them.
  o.config.vendor_id = static_cast<uint16_t>(AFETUNE_VENDOR_ID);
  o.config.product_id = static_cast<uint16_t>(AFETUNE_PRODUCT_ID);
  const std::vector<option> long_options = all_long_options();
  int opt;
  // '+' stops at the first non-option, so the command's own options pass through.
  while ((opt = getopt_long(argc, argv, "+", long_options.data(), nullptr)) != -1) {
    // Takes effect at once: a bad option in front of it has already ended the program, and options
    // after it are not looked at.
    if (opt == HELP) {
      print_usage();
      std::exit(0);
    }
    bool parsed = false;
    for (const option_group& g : GROUPS) {
      // The assignment is intended: it stops at the first group that knows the code and keeps the
      // result for the check below. A parser that knows the code but finds a bad value does not
      // return at all.
      if ((parsed = g.parse(opt, optarg, o))) break;
    }
    // Reached with '?', for an unknown option or a missing argument; getopt_long has by then
    // printed its own message on stderr.
    if (!parsed) usage_error("bad option");
  }
  // getopt_long normally steps over '--' itself, and argv[optind - 1] is then that word, so
  // nothing more is skipped. One is stepped over here only if optind still points at it. In '-- --
  // x' the second '--' therefore counts as the command.
  if (optind < argc && std::strcmp(argv[optind - 1], "--") != 0 &&
      std::strcmp(argv[optind], "--") == 0) {
    ++optind;
  }
  if (optind >= argc) usage_error("no command given after --");
  command_index = optind;
  // Done after the loop so that the order of options does not matter: '--firmware=2.0.1
  // --type=smarttv' and the reverse give the same word.
  if (!o.raw_info) o.config.info_word = vdev::make_info_word(o.type, o.major, o.minor, o.patch);
  return o;
}

// With --devices=3:smarttv, index 0 gets a word built from smarttv and the common firmware, while
// 1 and 2 get config.info_word, raw or built. It needs options that parse_options has finished, as
// config.info_word is filled in there.
uint32_t info_word_of(const options& o, int index) {
  if (index < 0 || static_cast<size_t>(index) >= o.device_types.size()) return o.config.info_word;
  return vdev::make_info_word(o.device_types[static_cast<size_t>(index)], o.major, o.minor,
                              o.patch);
}

}  // namespace vdev_cli
