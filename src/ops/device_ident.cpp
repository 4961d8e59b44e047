/*
 * Opens a connection and identifies the device behind it, going through open, control version,
 * information word and type lookup in that order. connect_and_identify stops at the first step
 * that fails and records it as the stage, leaving the fields of later steps at their initial
 * values. report_open_failure then turns the open stages into messages.
 */
#include "ops/device_ident.h"

#include "transport/byte_order.h"
#include "transport/report.h"

namespace ops {

uint8_t read_device_info(transport::connection& conn, uint32_t& info) {
  uint8_t buffer[4];
  // A transfer can succeed without filling the buffer; the preset makes that visible to the
  // caller, where zeros would pass for a real word.
  transport::store_le32(buffer, DEVICE_INFO_UNSET);
  const uint8_t r = transport::transport_read(conn, DEVICE_INFO_RESOURCE_ID, DEVICE_INFO_COMMAND_ID,
                                              buffer, sizeof buffer);
  // On a failed transfer the caller's info keeps its old value.
  if (r == transport::XFER_OK) info = transport::load_le32(buffer);
  return r;
}

namespace {

// The connection stages of the transport's open results, by open_status.
constexpr connect_stage STAGE_OF_OPEN[] = {
    CONNECT_OK, CONNECT_NOT_FOUND, CONNECT_OPEN_FAILED, CONNECT_CONFIG_FAILED, CONNECT_CLAIM_FAILED,
};
// The table is indexed by open_status, so its order must follow that enum; this stops the build if
// the last entry no longer lines up.
static_assert(STAGE_OF_OPEN[transport::OPEN_CLAIM_FAILED] == CONNECT_CLAIM_FAILED);

}  // namespace

connect_result connect_and_identify(transport::connection& conn,
                                    const transport::device_location* where, int interface) {
  connect_result out{CONNECT_OK, 0, 0, 0, DEVICE_INFO_UNSET, nullptr};
  const transport::open_result opened = transport::transport_open(conn, where, interface);
  out.stage = STAGE_OF_OPEN[opened.status];
  out.claim_rc = opened.claim_rc;
  out.config_rc = opened.config_rc;
  if (out.stage != CONNECT_OK) return out;
  if (transport::transport_query_version(conn, out.version) != transport::XFER_OK) {
    out.stage = CONNECT_VERSION_FAILED;
    return out;
  }
  // Checked before the information read, so a device with another control version is never asked
  // for its word.
  if (out.version != transport::CONTROL_VERSION_EXPECTED) {
    out.stage = CONNECT_VERSION_MISMATCH;
    return out;
  }
  if (read_device_info(conn, out.info) != transport::XFER_OK) {
    out.stage = CONNECT_INFO_FAILED;
    return out;
  }
  if (out.info == DEVICE_INFO_UNSET) {
    out.stage = CONNECT_INFO_UNSET;
    return out;
  }
  // Only the low byte selects the type: 0x00012305 is type 5, with firmware version 1.2.3 in the
  // bits above.
  out.type = params::find_device_type(device_type_of(out.info));
  if (out.type == nullptr) out.stage = CONNECT_UNKNOWN_TYPE;
  return out;
}

void report_open_failure(const connect_result& result, const char* prefix) {
  switch (result.stage) {
    case CONNECT_NOT_FOUND: transport::report_error("%scould not find device\n", prefix); break;
    case CONNECT_OPEN_FAILED: transport::report_error("%sfailed to open device\n", prefix); break;
    case CONNECT_CONFIG_FAILED:
      transport::report_error("%sError setting config %d\n", prefix,
                              transport::CONTROL_CONFIGURATION);
      break;
    case CONNECT_CLAIM_FAILED:
      transport::report_error("%sError claiming interface %d %d\n", prefix,
                              transport::CONTROL_INTERFACE, result.claim_rc);
      break;
    default: break;
  }
}

}  // namespace ops
