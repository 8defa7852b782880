// The one page both loopback listeners answer the browser with (sign-in and
// the calendar connection): a fixed template with the two fonts inlined, so
// the tab loads nothing from the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qbk::oauth_loopback {

// pure. The five HTML-special characters as entities; "&" first, so the
// entities of the later passes are not escaped again.
std::string html_escape(std::string_view text);

// pure. The complete page. Title, tag and message are escaped here; the
// script is one of the program's own constants and is inserted as it is.
std::string render_landing_page(std::string_view title, std::string_view tag, std::string_view message,
                                std::optional<std::string_view> script = std::nullopt);

// pure. The WOFF2 files inlined into the page (the same files the pages use),
// embedded at build time.
std::string_view landing_sans_font();
std::string_view landing_serif_font();

}  // namespace qbk::oauth_loopback
