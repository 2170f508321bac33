#pragma once
// The design gives outer window sizes; Qt sizes the client area. These are the Windows
// frame's borders and caption that the outer sizes include.
namespace vel::setup {

inline constexpr int kFrameWidth = 8;    // left and right borders
inline constexpr int kFrameHeight = 27;  // caption and top and bottom borders

}  // namespace vel::setup
