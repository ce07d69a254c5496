// Screenshots of the table editor, offscreen: a table with a key, defaults
// and an identity column, with a column selected; and a new table being
// filled in; a drop asked about and refused. table_editor_screenshots [folder] writes PNG files into it.
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "ui/object_panels.h"
#include "ui/table_editor_panel.h"
#include "ui/table_editors.h"
#include "workbench_fixture.h"

using namespace dorvan;
using namespace dorvan::test;
using dorvan::ui::TTableColumnsModel;

int main(int argc, char** argv) {
  return RunScreenshots(argc, argv, "table_editor_screenshots", [](TScreenshots& shots) {
    TWorkbenchSandbox sandbox;
    sandbox.AddDemoProject();
    auto window = sandbox.OpenWindowForPicture(1400, 820);
    ui::TObjectPanels& panels = *window->ObjectPanels();

    panels.EditTable("Products");
    ui::TTableEditorPanel* products = panels.TableEditors()->Find("Products");
    TWorkbenchSandbox::WaitFor([&] { return products && products->Model().ExistingCount() > 0; });
    products->Grid()->setCurrentIndex(products->Model().index(4, TTableColumnsModel::kName));
    sandbox.Answer = 0;  // the memo shows the change; it does not run
    products->Controller().SetDefault("5");
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("table_editor_table.png"));

    ui::TTableEditorPanel* fresh = panels.TableEditors()->OpenNewTable();
    auto& m = fresh->Model();
    const char* const rows[][2] = {{"Id", "int identity"}, {"Name", "nvarchar(100)"}, {"Price", "money"}};
    for (int r = 0; r < 3; ++r) {
      m.setData(m.index(r, TTableColumnsModel::kName), QString::fromUtf8(rows[r][0]), Qt::EditRole);
      m.setData(m.index(r, TTableColumnsModel::kType), QString::fromUtf8(rows[r][1]), Qt::EditRole);
    }
    m.setData(m.index(2, TTableColumnsModel::kDefault), QStringLiteral("0"), Qt::EditRole);
    fresh->bSaveTableClick();  // the name panel
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("table_editor_new_table.png"));

    // "Drop Table" answered no: the statement stays in the memo, unrun.
    window->WorkspaceTabs()->setCurrentWidget(products);
    sandbox.Answer = 0;
    products->findChild<QPushButton*>(QStringLiteral("bDropTable"))->click();
    QTest::qWait(300);
    shots.Save(*window, QStringLiteral("table_editor_drop.png"));
  });
}
