// The schema the completion tests complete against, and SQL with a caret mark.
#pragma once

#include <string>

#include "completion/schema_lookup.h"

namespace dorvan::completion::test {

// Orders, Customers, "Order Details", the view vCustomers, the procedure
// usp_GetOrders.
inline TMemorySchema DemoSchema() {
  TMemorySchema s;
  s.AddObject("T", "Orders");
  s.AddObject("T", "Customers");
  s.AddObject("T", "Order Details");
  s.AddObject("V", "vCustomers");
  s.AddObject("SP", "usp_GetOrders");
  s.AddField("orders", "OrderId", "int");
  s.AddField("orders", "CustomerId", "int");
  s.AddField("orders", "Status", "nvarchar(20)");
  s.AddField("orders", "OrderDate", "datetime");
  s.AddField("customers", "CustomerId", "int");
  s.AddField("customers", "Name", "nvarchar(50)");
  s.AddField("customers", "City", "nvarchar(30)");
  s.AddField("order details", "OrderId", "int");
  s.AddField("order details", "Qty", "int");
  s.AddField("vcustomers", "Name", "nvarchar(50)");
  s.AddPrimaryKey("Orders", "OrderId");
  return s;
}

// "|" marks the caret: the text without it and the caret's byte offset.
struct TCaretText {
  std::string text;
  size_t caret = 0;
};
inline TCaretText WithCaret(std::string marked) {
  size_t p = marked.find('|');
  if (p == std::string::npos) p = marked.size();
  else marked.erase(p, 1);
  return {marked, p};
}

}  // namespace dorvan::completion::test
