// Checks that run before the property-list parser sees a file. The parser
// (libplist 2.2.0) recurses without limit, expands shared binary objects
// anew at every reference, aborts on some keys and shortens others; the
// schedule file is written by another program at any moment, so every byte
// of it is treated as hostile until these checks have passed.
#ifndef SCHEDULEHELPER_PLATFORM_PLIST_GUARD_H_
#define SCHEDULEHELPER_PLATFORM_PLIST_GUARD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sh {

// Far above any real schedule (a thousand jobs take well under 1 MiB).
inline constexpr uint64_t kMaxPlistBytes = 8ull << 20;
// Containers nested deeper than this are refused: the parser and its free
// recurse once per level, and a schedule needs four.
inline constexpr int kMaxPlistDepth = 512;
// Nodes the parser would build, a shared binary object counted once for
// every place it is referenced from.
inline constexpr uint64_t kMaxPlistNodes = 1000000;

// Decides whether `bytes` may be handed to the parser, and in what form.
// Returns the bytes to parse: a view into `bytes` (without a leading UTF-8
// byte-order mark, which the parser does not accept), or, for a binary
// list whose strings hold NUL bytes, a view of `*rewritten`, an equivalent
// binary list in which those strings survive the parser whole. Returns
// nullopt with a reason in `*error` (may be null) when the input is too
// large, malformed in a way the parser does not survive, nested deeper than
// kMaxPlistDepth, would expand past kMaxPlistNodes, or is XML holding a NUL
// byte (which XML does not allow and the parser garbles). The result is valid
// while `bytes` and
// `*rewritten` are.
std::optional<std::string_view> GuardPlistBytes(std::string_view bytes,
                                                std::string* rewritten,
                                                std::string* error);

// The parser returns dictionary keys as C strings, so GuardPlistBytes hands
// a key that holds NUL bytes over with each NUL as the bytes C0 80 (never
// found in valid UTF-8). This puts the NULs back: returns `key` unchanged
// when it holds no C0 80, else a view of `*storage`.
std::string_view RestoreKeyNuls(std::string_view key, std::string* storage);

}  // namespace sh

#endif  // SCHEDULEHELPER_PLATFORM_PLIST_GUARD_H_
