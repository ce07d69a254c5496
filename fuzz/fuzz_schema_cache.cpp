// The schema cache's readers of gateway answers: the objects list (its
// foreign keys written back as they were read), the schema script's object
// blocks and the create-to-alter rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ddl/ddl_text_forms.h"
#include "schema_cache/object_texts.h"
#include "schema_cache/schema_cache.h"
#include "util/sections.h"
#include "util/text.h"

using namespace dorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  TSchemaCache cache;
  TObjectsAnswer answer = ReadObjectsAnswer(SplitTextLines(text));
  if (answer.HasObjects) {
    cache.Apply(std::move(answer));
    for (const auto& o : cache.Objects) {
      // Every listed object with a plain name is found again under it.
      if (o.ObjectName.empty() || o.ObjectName.find_first_of("[]~") != std::string::npos) continue;
      if (!cache.FindObject(o.ObjectName)) std::abort();
    }
    (void)cache.ObjectsFileText();
    // A foreign key's line reads back as the names it was written from.
    for (const auto& k : cache.ForeignKeys) {
      for (const auto& [child, parent] : k.Columns) {
        const std::vector<std::string> fields = {k.Name, k.ChildTable, child, k.ParentTable, parent, "1"};
        if (SplitSectionFields(JoinSectionFields(fields)) != fields) std::abort();
      }
    }
  }

  for (const auto& object : CutScriptObjects(text)) {
    if (object.Name.find_first_of("\r\n") != std::string::npos) std::abort();
    if (!object.Text.empty() && !EndsWith(object.Text, "\r\n")) std::abort();
  }

  std::string rewritten = text;
  if (ddl::CreateToAlter(rewritten)) {
    const std::string once = rewritten;
    if (!ddl::CreateToAlter(rewritten) || rewritten != once) std::abort();
  } else if (rewritten != text) {
    std::abort();
  }
  return 0;
}
