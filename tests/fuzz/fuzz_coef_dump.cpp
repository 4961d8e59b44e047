// Coefficient dumps with random arguments and chunk replies: selects and reads
// alternate, no read exceeds one transfer, the dump stops at the first failure.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "fake_transport.h"
#include "ops/coef_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool nlmodel = in.ConsumeBool();
  const int mode = in.ConsumeBool() ? ops::MODE_SET : ops::MODE_GET;
  const std::string value = in.ConsumeRandomLengthString(32);
  const std::vector<uint8_t> replies = in.ConsumeRemainingBytes<uint8_t>();
  fake_transport::reset(replies.data(), replies.size());

  const ops::coef_kind& kind = *ops::find_coef_kind(nlmodel ? "NLMODEL" : "AECFILTER");
  transport::connection conn;
  const int r = ops::dump_coefficients(conn, kind, mode, value.c_str());
  const auto& sent = fake_transport::transfers();
  if (r != 0 && r != 2 && r != 4 && r != 5) std::abort();
  // Codes 2 and 4 have to be settled before anything is sent; only 5 may follow a transfer that
  // was made.
  if ((r == 2 || r == 4) && !sent.empty()) std::abort();
  size_t coefs = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& t = sent[i];
    // Even positions must be writes (the selects) and odd ones reads, so two reads in a row abort.
    if (t.read != (i % 2 == 1)) std::abort();
    if (t.resource != (nlmodel ? 22 : 23)) std::abort();
    if (t.length > 2048 || t.length == 0) std::abort();
    if (t.read) coefs += t.length / 4;
  }
  // Totals are checked only on success, since a failed read is counted above as well. At 4 bytes
  // each, 2049 coefficients are 8196 bytes: four full 2048-byte reads and at least one more for
  // the last 4 bytes.
  if (r == 0 && coefs != (nlmodel ? 256u : 2049u)) std::abort();
  return 0;
}
