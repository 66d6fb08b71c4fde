// A named bit range of a register: REGISTER_FIELD<UINT32, 15, 8> is bits 15..8
// of a 32-bit register. Drivers and device models read and build register
// values through these instead of shifts and masks written out by hand, so a
// field's position is said once, next to its name. Everything is constexpr:
// the generated code is the same shift and mask.
#pragma once

template <typename T, unsigned Hi, unsigned Lo>
struct REGISTER_FIELD {
  static_assert(Hi >= Lo && Hi < sizeof(T) * 8, "field lies inside the register");
  static constexpr unsigned Width = Hi - Lo + 1;
  // The field's bits in place.
  static constexpr T Mask = (T)((Width == sizeof(T) * 8 ? (T) ~(T)0 : (T)(((T)1 << Width) - 1)) << Lo);

  // The field's value, shifted down.
  static constexpr T Get(T Register) { return (T)((Register & Mask) >> Lo); }
  // A register value with only this field set to Value (bits beyond the field dropped).
  static constexpr T Make(T Value) { return (T)((T)(Value << Lo) & Mask); }
  // Register with this field replaced by Value.
  static constexpr T Set(T Register, T Value) { return (T)((Register & (T)~Mask) | Make(Value)); }
};
