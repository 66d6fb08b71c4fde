// The report page's parts, compiled in from tools/fwsim/report/report.{css,html,js}
// (see EmbedAssets.cmake), so that a page needs nothing beside itself.
#pragma once

namespace fwsim {

const char *reportCss();     // report.css
const char *reportBody();    // report.html: the page's elements, filled in by the script
const char *reportScript();  // report-*.js, joined

}  // namespace fwsim
