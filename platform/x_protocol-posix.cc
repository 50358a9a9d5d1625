/*
 * Builds requests as byte strings and reads fields back by offset, low byte first; the two named
 * requests pack a body that x_request frames.
 */
#include "platform/x_protocol-posix.h"

namespace prefacer {

std::uint32_t card16(std::string_view bytes, std::size_t at) {
  // Through unsigned char, or a byte of 0x80 and up could sign-extend over the rest; at + 1 must
  // be inside bytes.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

std::uint32_t card32(std::string_view bytes, std::size_t at) {
  return card16(bytes, at) | card16(bytes, at + 2) << 16;
}

void put_card16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8 & 0xff));
}

void put_card32(std::string& out, std::uint32_t value) {
  put_card16(out, value & 0xffff);
  put_card16(out, value >> 16);
}

std::string x_request(int opcode, int field, std::string_view body) {
  std::string out;
  out.push_back(static_cast<char>(opcode));
  out.push_back(static_cast<char>(field));
  // The four header bytes count as one word: a 5-byte body gives 1 + 2 = 3, the 12 bytes left
  // after padding.
  put_card16(out, static_cast<std::uint32_t>(1 + (body.size() + 3) / 4));
  out += body;
  out.resize((out.size() + 3) / 4 * 4, '\0');
  return out;
}

std::string intern_atom_request(std::string_view name) {
  std::string body;
  put_card16(body, static_cast<std::uint32_t>(name.size()));
  put_card16(body, 0);
  body += name;
  return x_request(16, 1, body);
}

std::string get_property_request(std::uint32_t window, std::uint32_t property, std::uint32_t type,
                                 std::uint32_t count) {
  std::string body;
  // The 0u is the offset, so reading starts at the property's first word.
  for (const std::uint32_t field : {window, property, type, 0u, count}) put_card32(body, field);
  return x_request(20, 0, body);
}

}  // namespace prefacer
