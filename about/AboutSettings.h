#pragma once

// What the About box shows and where its links lead. A link's caption and its target are set
// apart on purpose: a caption need not show the address it opens. The addresses are placeholders
// on the reserved example domain until the product has its own.
namespace velmora::about {

// Product homepage.
inline constexpr char16_t HomeShown[] = u"www.example.org/velmora";
inline constexpr char16_t HomeTarget[] = u"https://www.example.org/velmora/";

// Maker's homepage.
inline constexpr char16_t MakerShown[] = u"www.example.org";
inline constexpr char16_t MakerTarget[] = u"https://www.example.org/quenthar/";

// Contact mailbox.
inline constexpr char16_t MailShown[] = u"velmora@example.org";
inline constexpr char16_t MailTarget[] = u"mailto:velmora@example.org";

// The maker's three information lines at the foot of the box.
inline constexpr char16_t MakerLine1[] = u"Quenthar 软件出品";
inline constexpr char16_t MakerLine2[] = u"坏盘数据拷贝工具，欢迎免费使用与传播";
inline constexpr char16_t MakerLine3[] = u"版权所有";

}  // namespace velmora::about
