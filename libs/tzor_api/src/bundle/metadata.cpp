/*
 * Builds the JSON metadata documents of a bundle and writes them to a folder.
 * write_metadata_documents puts the eight values in the order of their file names, serialises each
 * and hands it to write_document_file. Header texts come from the file header where it has them,
 * otherwise from the session name or a fixed text. The first write that fails ends the run, and
 * documents already written stay on disk.
 */
#include "tzor/api/bundle/metadata.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "tzor/api/bundle/utilities.hpp"
#include "tzor/json/write.hpp"

namespace tzor::api::bundle {

namespace fs = std::filesystem;

// Drops the folder and the last extension: "/data/run1.bin" gives "run1", "a.tar.gz" gives
// "a.tar". A path ending in a slash has an empty stem and gives "session", as does a stem that
// path_display_string renders differently from its UTF-8 text.
std::string session_name_from_path(std::string_view session_path) {
  const fs::path stem = fs::path(std::string(session_path)).stem();
  const std::u8string u = stem.u8string();
  std::string text(u.begin(), u.end());
  if (text.empty() || path_display_string(stem) != text) return "session";
  return text;
}

namespace {

// Keys are tried in the order given and the first one holding a string wins, even an empty string.
// A key with another type is passed over: a numeric "S/N" followed by a text "serial_number"
// returns the latter. A null or non-object header gives the fallback.
std::string header_text(const json::Value* header, std::initializer_list<std::string_view> keys,
                        std::string fallback) {
  if (header && header->is_object())
    for (std::string_view k : keys)
      if (const json::Value* v = header->find(k); v && v->is_string()) return v->as_string();
  return fallback;
}

}  // namespace

json::Value build_header_document(const json::Value* file_header, std::string_view session_path,
                                  std::uint64_t channel_count, std::int64_t start_us) {
  // Stands in for both the serial number and the subject when the header names neither.
  const std::string session = session_name_from_path(session_path);
  json::Object o;
  o["sFileID"] = "TZOR";
  o["dwHardwareVersion"] = 7;
  o["dwSampleTime_us"] = 1000;
  o["dwSerialNumber"] = header_text(file_header, {"S/N", "serial_number", "serial"}, session);
  o["dwSoftwareVersion7"] =
      header_text(file_header, {"App version", "app_version", "firmware_version"}, "tzor_hybrid");
  o["deviceId"] = header_text(file_header, {"SENSORNAME", "device_id", "sensor_name"}, "TZOR");
  o["szProducer"] = "TZOR Hybrid Worker";
  o["szSubjectID"] = header_text(file_header, {"SUBJECT_ID", "subject_id", "nickname"}, session);
  o["nChannels"] = json::Value(channel_count);
  o["tStamp"] = bundle::tstamp_date_object(start_us);
  o["TZODataFileVersion"] = "hybrid-cache";
  o["PELXONSoftwareVersion"] = "hybrid-cache";
  return json::Value(std::move(o));
}

json::Value channel_entry(const decode::BundleChannelDescriptor& d) {
  json::Object o;
  o["szID"] = d.name;
  o["dwDivider"] = json::Value(d.dwDivider);
  o["nBits"] = json::Value(d.nBits);
  o["lMinValue"] = json::Value(static_cast<long long>(d.lMinValue));
  o["lMaxValue"] = json::Value(static_cast<long long>(d.lMaxValue));
  o["lMinMaxDivider"] = json::Value(static_cast<long long>(d.lMinMaxDivider));
  o["szUnit"] = d.unit;
  o["realSlope"] = d.slope;
  o["realConstant"] = d.constant;
  o["tickFile"] = d.tick_file;
  o["formula"] = "";
  o["constants"] = json::Value::object();
  return json::Value(std::move(o));
}

json::Value starts_document(std::int64_t first_tick, std::int64_t start_us) {
  json::Object o;
  o["wTag"] = 4;
  o["dwClockTick_ms"] = json::Value(static_cast<long long>(first_tick));
  o["tStamp"] = bundle::tstamp_date_object(start_us);
  o["cFileStartReason"] = 2;
  // The document is an array holding this one entry, not a bare object.
  return json::Value(json::Array{json::Value(std::move(o))});
}

json::Value summaries_document(std::int64_t last_tick, std::int64_t end_us) {
  json::Object o;
  o["wTag"] = 5;
  o["dwClockTick_ms"] = json::Value(static_cast<long long>(last_tick));
  o["tStamp"] = bundle::tstamp_date_object(end_us);
  return json::Value(json::Array{json::Value(std::move(o))});
}

std::expected<void, WorkerError> write_document_file(const fs::path& path, std::string_view bytes) {
  // O_TRUNC empties an existing file at once, so a later failure leaves it empty or partly
  // written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // Reads errno at the moment it is called, so no other system call may come between the failure
  // and this.
  auto fail = [&] {
    return std::unexpected(
        WorkerError::os(ctx::writing(path), std::error_code(errno, std::generic_category())));
  };
  if (fd < 0) return fail();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next round starts at
  // byte 4096 with 5904 left. An interrupted call is repeated without advancing.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is built before close, which could overwrite errno.
      auto e = fail();
      ::close(fd);
      return e;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail();
  return {};
}

std::expected<void, WorkerError> write_metadata_documents(const fs::path& folder,
                                                          const MetadataDocuments& docs) {
  const json::Value empty = json::Value::array();
  // Position decides the file: value i goes to kMetadataDocumentNames[i], so the two lists must
  // change together. Slots 3 to 5 are written as empty arrays.
  const std::array<json::Value, 8> values{docs.header,
                                          json::Value(json::Array(docs.channels)),
                                          json::Value(json::Array(docs.events)),
                                          empty,
                                          empty,
                                          empty,
                                          starts_document(docs.first_tick, docs.start_us),
                                          summaries_document(docs.last_tick, docs.end_us)};
  for (std::size_t i = 0; i < values.size(); ++i)
    if (auto r =
            write_document_file(folder / kMetadataDocumentNames[i], json::to_string(values[i]));
        !r)
      return r;
  return {};
}

}  // namespace tzor::api::bundle
