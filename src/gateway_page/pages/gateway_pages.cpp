/*
 * Builds each page kind's mode table once, by handing a fresh registry to that page's register
 * function. It serves each request through a GatewayPage bound to the table of its kind.
 */
#include "gateway_page/pages/gateway_pages.h"

#include "gateway_page/request/gateway_page.h"
#include "gateway_page/embedded/embedded_page.h"
#include "gateway_page/mssql/mssql_page.h"

namespace dorvan::gateway {

namespace {

ModeRegistry Build(void (*registerPage)(ModeRegistry&)) {
  ModeRegistry registry;
  registerPage(registry);
  return registry;
}

}  // namespace

const ModeRegistry& PageModes(PageKind kind) {
  // Function-local statics: each table is built on first call, and that build is thread-safe.
  static const ModeRegistry sqlServer = Build(RegisterSqlServerPage);
  static const ModeRegistry embedded = Build(RegisterEmbeddedPage);
  // Any kind other than kSqlServer gets the embedded table.
  return kind == PageKind::kSqlServer ? sqlServer : embedded;
}

PageAnswer ServePage(const PageRequest& request, PageKind kind) {
  GatewayPage page(request, kind, PageModes(kind));
  return page.Handle();
}

}  // namespace dorvan::gateway
