#pragma once

// What the About box shows and where its links lead. A link's caption and its target are set
// apart on purpose: a caption need not show the address it opens. The product has no web site of
// its own, so the two "homepage" links open what the package installs: the README (how to use it,
// how to rescue a disc) and the copyright file (who makes it, under which licence).
namespace velmora::about {

// Product homepage.
inline constexpr char16_t HomeShown[] = u"/usr/share/doc/velmora/README.md";
inline constexpr char16_t HomeTarget[] = u"file:///usr/share/doc/velmora/README.md";

// Maker's homepage.
inline constexpr char16_t MakerShown[] = u"/usr/share/doc/velmora/copyright";
inline constexpr char16_t MakerTarget[] = u"file:///usr/share/doc/velmora/copyright";

// Contact mailbox: the maintainer's address of the Debian package.
inline constexpr char16_t MailShown[] = u"maintainers@users.noreply.c-seed-0caf2357.example";
inline constexpr char16_t MailTarget[] =
    u"mailto:maintainers@users.noreply.c-seed-0caf2357.example";

// The maker's three information lines at the foot of the box.
inline constexpr char16_t MakerLine1[] = u"Quenthar 软件出品";
inline constexpr char16_t MakerLine2[] = u"坏盘数据拷贝工具，欢迎免费使用与传播";
inline constexpr char16_t MakerLine3[] = u"版权所有";

}  // namespace velmora::about
