/*
 * Shows one HTML help file in a text browser and moves between its anchors. A request for a topic
 * or the contents first goes through load(), which rereads the file only when its path, time or
 * size has changed, and then through goTo(), which scrolls and keeps the Back history. Links in
 * the page and the Back button skip load() and work on the text already shown. The set of anchors
 * gathered at load decides whether a requested topic exists.
 */
#include "gui/info/HelpViewer.h"

#include "gui/common/WindowRegistry.h"
#include "info/HelpFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace tallicor {

namespace {

// Also stands in the history like a topic number, and works even when the help file has no anchor
// of this name; see goTo().
const QString kContentsAnchor = QStringLiteral("contents");

// Qt keeps an anchor's name in the character format of the text it marks, so the names are found
// by walking the fragments of each block. A page with <a name="10"> yields "10", the same string
// showTopic() makes from the number 10.
QSet<QString> anchorsOf(const QTextDocument* doc)
{
    QSet<QString> names;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid())
                continue;
            for (const QString& n : frag.charFormat().anchorNames())
                names.insert(n);
        }
    }
    return names;
}

} // namespace

HelpViewer::HelpViewer(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(QStringLiteral("Tallicor Help"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(620, 520);

    m_contents = new QPushButton(QStringLiteral("&Contents"), this);
    m_contents->setObjectName(QStringLiteral("Contents"));
    m_back = new QPushButton(QStringLiteral("&Back"), this);
    m_back->setObjectName(QStringLiteral("Back"));
    // Enabled exactly while m_history has entries; load(), goTo() and back() each update the
    // button when they change the list.
    m_back->setEnabled(false);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("Message"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setStyleSheet(QStringLiteral("QLabel { background: #fff4c2; color: #7a0000; padding: 4px; }"));
    m_message->hide();

    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("HelpText"));
    // Keeps the browser from navigating by itself. A click then only emits anchorClicked, and
    // followLink() can record the move in this class's own history.
    m_browser->setOpenLinks(false);
    // The program's own small dialog font is too small for pages of reading.
    QFont reading = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // pointSizeF() is -1 for a font sized in pixels, and the lower bound turns that into 10 points
    // as well.
    reading.setPointSizeF(std::max(10.0, reading.pointSizeF()));
    m_browser->setFont(reading);
    // The help file colours its headings, tips and table heads for a white page, so the page is
    // white with black text under any desktop scheme.
    {
        QPalette page = m_browser->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            page.setColor(group, QPalette::Base, Qt::white);
            page.setColor(group, QPalette::Text, Qt::black);
            page.setColor(group, QPalette::Link, QColor(0, 0, 238));
            page.setColor(group, QPalette::LinkVisited, QColor(85, 26, 139));
        }
        m_browser->setPalette(page);
        // Links take their colour from the desktop's palette as the page is read; on the white
        // page they are the classic blue. The lines of a command to paste wrap at the page's
        // edge (a copy keeps them whole), so no page needs scrolling sideways.
        m_browser->document()->setDefaultStyleSheet(
            QStringLiteral("a { color: #0000ee; } pre { white-space: pre-wrap; }"));
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_contents);
    buttons->addWidget(m_back);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_message);
    layout->addWidget(m_browser, 1);

    connect(m_contents, &QPushButton::clicked, this, &HelpViewer::showContents);
    connect(m_back, &QPushButton::clicked, this, &HelpViewer::back);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &HelpViewer::followLink);
    // Escape puts the help away, as its close box does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

// isHidden() asks whether the label itself was hidden. isVisible() would also be false while the
// viewer is not yet on screen, and a message already set would be missed.
QString HelpViewer::message() const
{
    return m_message->isHidden() ? QString() : m_message->text();
}

void HelpViewer::fail(const QString& line)
{
    m_message->setText(line);
    m_message->show();
}

// Returns true when the browser holds the file as it is on disk, read now or earlier. On false the
// reason is already on the message line, and the callers scroll nowhere.
bool HelpViewer::load()
{
    const QString path = helpFilePath();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        m_browser->clear();
        // Forgetting the path makes the next request read the file again once it is back, even if
        // its time and size are the same as before.
        m_loadedPath.clear();
        m_anchors.clear();
        m_history.clear();
        m_back->setEnabled(false);
        fail(QStringLiteral("The help file %1 was not found, so no help can be shown. "
                            "Tallicor itself goes on working.")
                 .arg(path.isEmpty() ? QString::fromLatin1(kHelpFileName) : QDir::toNativeSeparators(path)));
        return false;
    }
    if (path == m_loadedPath && info.lastModified() == m_loadedStamp && info.size() == m_loadedSize)
        return true;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("The help file %1 could not be read: %2. Tallicor itself goes on working.")
                 .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    const QByteArray html = file.readAll();
    // The closing slash matters: without it, relative references would resolve against the parent
    // of the help file's directory.
    m_browser->document()->setBaseUrl(QUrl::fromLocalFile(info.absolutePath() + QLatin1Char('/')));
    m_browser->setHtml(QString::fromUtf8(html));
    m_anchors = anchorsOf(m_browser->document());
    m_loadedPath = path;
    m_loadedStamp = info.lastModified();
    m_loadedSize = info.size();
    // The remembered anchors belong to the old text and may be gone from the new one. Clearing
    // m_anchor as well keeps the goTo() that follows from recording a place in the old page.
    m_history.clear();
    m_back->setEnabled(false);
    m_anchor.clear();
    return true;
}

// Going from "10" to "20" with remember set appends "10" to the history and enables Back; asking
// for "20" again adds nothing. back() passes false, since recording its own moves would make two
// pages alternate forever.
void HelpViewer::goTo(const QString& anchor, bool remember)
{
    if (remember && !m_anchor.isEmpty() && m_anchor != anchor) {
        m_history.append(m_anchor);
        m_back->setEnabled(true);
    }
    m_anchor = anchor;
    bool isNumber = false;
    const int n = anchor.toInt(&isNumber);
    // Anchor "30" gives topic 30, while "contents" is no number and gives -1.
    m_topic = isNumber ? n : -1;
    // In a help file without a contents anchor, the top of the page serves as the contents.
    if (anchor == kContentsAnchor && !m_anchors.contains(kContentsAnchor)) {
        m_browser->verticalScrollBar()->setValue(0);
        return;
    }
    m_browser->scrollToAnchor(anchor);
}

void HelpViewer::showTopic(int topic)
{
    // The old message goes first, so that a line set by load() or by the missing-topic case below
    // stays visible.
    m_message->hide();
    if (!load()) {
        m_topic = -1;
        return;
    }
    const QString anchor = QString::number(topic);
    // If 999 is requested and the page has no anchor "999", the message names it, the contents
    // appear and currentTopic() returns -1.
    if (!m_anchors.contains(anchor)) {
        fail(QStringLiteral("Help topic %1 is not in the help file; its contents are shown instead.").arg(topic));
        goTo(kContentsAnchor, true);
        return;
    }
    goTo(anchor, true);
}

void HelpViewer::showContents()
{
    m_message->hide();
    if (!load()) {
        m_topic = -1;
        return;
    }
    goTo(kContentsAnchor, true);
}

// Accepts a bare fragment such as "#20" as well as the same link resolved to a local file address.
// Only the fragment is used; the file part is ignored.
void HelpViewer::followLink(const QUrl& url)
{
    // Only links within the help file are followed; the file holds no others.
    if (!url.hasFragment() || !(url.scheme().isEmpty() || url.isLocalFile()))
        return;
    m_message->hide();
    goTo(url.fragment(), true);
}

void HelpViewer::back()
{
    if (m_history.isEmpty())
        return;
    // The newest entry comes off first: with "contents" and "10" stored, Back shows "10" and stays
    // enabled for "contents".
    const QString anchor = m_history.takeLast();
    m_back->setEnabled(!m_history.isEmpty());
    m_message->hide();
    goTo(anchor, false);
}

// Closing destroys the viewer, so it is asked of the window registry on each call and no pointer
// to it is kept here.
void showHelpTopic(int topic)
{
    windows().show<HelpViewer>()->showTopic(topic);
}

void showHelpContents()
{
    windows().show<HelpViewer>()->showContents();
}

} // namespace tallicor
