// run_param_command with random names, modes, value texts and device replies.
// Whatever happens, the result is one of the documented codes, a refused
// request sends nothing, and a write never carries a value outside the
// parameter's bounds.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_transport.h"
#include "ops/param_cmd.h"
#include "params/catalogue.h"
#include "transport/byte_order.h"

using params::param_entry;

namespace {

// Finds the catalogue entry a write was aimed at, by resource and by the command id in the
// payload's first word. The payload must hold at least 4 bytes, which the caller's length check
// ensures; null means the write matches no parameter of this device type.
const param_entry* entry_for(const params::device_type& type, const fake_transport::transfer& t) {
  const param_entry* table = type.catalogue;
  const int32_t cmd = static_cast<int32_t>(transport::load_le32(t.payload.data()));
  for (int i = 0; i < type.num_params; ++i) {
    if (table[i].resource_id == t.resource && table[i].command_id == cmd) return &table[i];
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const params::device_type& type = params::DEVICE_TYPES[in.ConsumeBool() ? 1 : 0];
  const int mode = in.ConsumeBool() ? ops::MODE_SET : ops::MODE_GET;
  const std::string name = in.ConsumeRandomLengthString(64);
  const std::string value = mode == ops::MODE_SET ? in.ConsumeRandomLengthString(64) : "";
  const std::vector<uint8_t> replies = in.ConsumeRemainingBytes<uint8_t>();
  fake_transport::reset(replies.data(), replies.size());

  transport::connection conn;
  const int r = ops::run_param_command(conn, type, name.c_str(), mode, value.c_str());
  const auto& sent = fake_transport::transfers();

  if (r != 0 && r != -1 && r != 2 && r != 3 && r != 4 && r != 5) std::abort();
  // Of the failure codes, only 5 may come with transfers on record.
  if ((r == -1 || r == 2 || r == 3 || r == 4) && !sent.empty()) std::abort();
  for (const auto& t : sent) {
    if (t.length > 2048) std::abort();
    // Reads carry no value to check, and 22 and 23 are the resources the coefficient dumps use, so
    // only the length limit applies to these.
    if (t.read || t.resource == 22 || t.resource == 23) continue;
    // A parameter write is three 32-bit words: the command id at offset 0, the value at offset 4,
    // and a last word that is not checked here.
    if (t.length != 12) std::abort();
    const param_entry* e = entry_for(type, t);
    if (e == nullptr) std::abort();
    const params::param_value v{transport::load_le32(t.payload.data() + 4)};
    if (e->type == params::PARAM_INT) {
      if (params::as_int(v) < params::as_int(e->min) || params::as_int(v) > params::as_int(e->max))
        std::abort();
    } else {
      const float x = params::as_float(v);
      // Written as a negated range test so that NaN, which fails both comparisons, aborts too;
      // testing x < min || x > max would let it pass.
      if (!(x >= params::as_float(e->min) && x <= params::as_float(e->max))) std::abort();
    }
  }
  return 0;
}
