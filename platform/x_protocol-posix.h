// The X protocol's wire form as the tool's own X clients write and read it
// (the display probe and the dialog's window): little-endian fields, and the
// two requests both make.
#ifndef PREFACER_PLATFORM_X_PROTOCOL_POSIX_H_
#define PREFACER_PLATFORM_X_PROTOCOL_POSIX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace prefacer {

// Fields of the X protocol, little-endian as the tool's greeting asks for.
std::uint32_t card16(std::string_view bytes, std::size_t at);
std::uint32_t card32(std::string_view bytes, std::size_t at);
void put_card16(std::string& out, std::uint32_t value);
void put_card32(std::string& out, std::uint32_t value);

// A request: its opcode, its one-byte field, its length in words, then
// `body` padded to a whole word.
std::string x_request(int opcode, int field, std::string_view body);

// InternAtom of `name`, only if it exists (opcode 16).
std::string intern_atom_request(std::string_view name);

// GetProperty of `property` on `window`, of `type`, its first `count`
// 32-bit words, not deleted (opcode 20).
std::string get_property_request(std::uint32_t window, std::uint32_t property, std::uint32_t type,
                                 std::uint32_t count);

}  // namespace prefacer

#endif  // PREFACER_PLATFORM_X_PROTOCOL_POSIX_H_
