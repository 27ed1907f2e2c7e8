/*
 * Holds one of two handler kinds for incoming DDS messages: a plain one, or one that also receives
 * the sample's source. The one-argument OnDataAvailable forwards a default-constructed
 * DdsSampleSource. Dispatch tries the plain handler first and the sourced one second.
 */
#include "quorvel/common/dds/dds_callback.hpp"

namespace quorvel::common {

DdsReaderCallback::DdsReaderCallback() = default;

DdsReaderCallback::DdsReaderCallback(const DdsMessageHandler& handler) : handler_(handler) {}

DdsReaderCallback::DdsReaderCallback(const DdsSourcedMessageHandler& handler) : sourcedHandler_(handler) {}

DdsReaderCallback::DdsReaderCallback(const DdsReaderCallback& other) = default;

DdsReaderCallback& DdsReaderCallback::operator=(const DdsReaderCallback& other) = default;

DdsReaderCallback::~DdsReaderCallback() = default;

bool DdsReaderCallback::HasMessageHandler() const {
  // True when either handler is set, since each constructor fills at most one of them.
  return static_cast<bool>(handler_) || static_cast<bool>(sourcedHandler_);
}

void DdsReaderCallback::OnDataAvailable(const void* message) { OnDataAvailable(message, DdsSampleSource()); }

void DdsReaderCallback::OnDataAvailable(const void* message, const DdsSampleSource& source) {
  if (handler_) {
    handler_(message);
  } else if (sourcedHandler_) {
    sourcedHandler_(message, source);
  }
}

}  // namespace quorvel::common
