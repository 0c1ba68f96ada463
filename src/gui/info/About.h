#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tallicor {

class DataList;
class DataSource;

// The About box: the product, its version and maker, the owner's name as stored when the box
// was loaded, and the maker's e-mail address. "Close" hides it; the close box unloads it, so
// the next showing reads the name afresh.
class About : public QWidget
{
    Q_OBJECT
public:
    explicit About(QWidget* parent = nullptr);

    DataSource* Data1() const { return m_data1; }
    DataList* DBList1() const { return m_dbList1; }

private:
    void load();

    QLabel* m_label5;
    QLabel* m_label1;
    QGroupBox* m_frame1;
    QLabel* m_label2;
    DataList* m_dbList1;
    QLabel* m_label4;
    QLineEdit* m_text2;
    QPushButton* m_close;
    DataSource* m_data1;
};

} // namespace tallicor
