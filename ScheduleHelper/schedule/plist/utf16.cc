#include "schedule/plist/utf16.h"

namespace sh {

void AppendUtf16AsUtf8(const unsigned char* p, uint64_t units,
                       std::string* out) {
  bool lead = false;
  uint32_t w = 0;
  for (uint64_t i = 0; i < units; ++i) {
    const uint32_t wc = (p[2 * i] << 8) | p[2 * i + 1];
    if (wc >= 0xD800 && wc <= 0xDBFF) {
      if (!lead) {
        lead = true;
        w = 0x10000 + ((wc & 0x3FF) << 10);
      } else {
        lead = false;
      }
    } else if (wc >= 0xDC00 && wc <= 0xDFFF) {
      if (lead) {
        lead = false;
        w |= wc & 0x3FF;
        out->push_back(static_cast<char>(0xF0 + ((w >> 18) & 0x7)));
        out->push_back(static_cast<char>(0x80 + ((w >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 + ((w >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 + (w & 0x3F)));
      }
    } else if (wc >= 0x800) {
      out->push_back(static_cast<char>(0xE0 + ((wc >> 12) & 0xF)));
      out->push_back(static_cast<char>(0x80 + ((wc >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 + (wc & 0x3F)));
    } else if (wc >= 0x80) {
      out->push_back(static_cast<char>(0xC0 + ((wc >> 6) & 0x1F)));
      out->push_back(static_cast<char>(0x80 + (wc & 0x3F)));
    } else {
      out->push_back(static_cast<char>(wc));
    }
  }
}

}  // namespace sh
