// What one execution brought back, as the result views show it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "dataset/dataset_types.h"

namespace dorvan {

// A result table of an execution, with what the result tools need of the
// connection it came from.
class TResultTable : public TDataSet {
 public:
  // The gateway's row cap for that connection (RowCapOf).
  int RowCap = 0;
  // The statements the connection's gateway takes.
  TSqlFlavour Flavour = TSqlFlavour::Standard;
};

struct TResultSet {
  std::shared_ptr<TDataSet> Data;
  // The answer of a statement without rows ("executed ok").
  bool ExecutedOk = false;
  // Set when the gateway's row cap cut the result.
  std::string CapNotice;
};

struct TExecutionResult {
  std::string Sql;                  // the text that ran
  std::vector<TResultSet> Sets;     // one per result set of the answer
  std::string AnswerText;           // the gateway's answer (HTML View)
  std::string Message;              // the answer's message section, when it had one
  double Seconds = 0;               // from the start to the answer
  std::string WriteBackTable;       // the table edits go back to; empty: none
  std::string Status;               // "1,234 rows", "Command executed"
};

}  // namespace dorvan
