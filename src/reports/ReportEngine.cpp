#include "reports/ReportEngine.h"

#include "reports/ReportData.h"
#include "reports/ReportFiles.h"
#include "reports/ReportPrinting.h"
#include "reports/ReportTemplate.h"

#include <QDir>
#include <QFileInfo>

namespace tallicor::reports {

namespace {

ReportEngine::PreviewHandler& defaultPreview()
{
    static ReportEngine::PreviewHandler handler;
    return handler;
}

// What the engine uses when the report window has set no file type.
constexpr int kDefaultFileType = int(FileType::RecordFormat);

} // namespace

ReportEngine::ReportEngine() = default;

void ReportEngine::setReportFileName(const QString& path)
{
    m_reportFileName = path;
}

void ReportEngine::setPrintFileName(const QString& path)
{
    m_printFileName = path;
}

void ReportEngine::setSelectionFormula(const QString& formula)
{
    m_selectionFormula = formula;
}

void ReportEngine::setCopiesToPrinter(const QVariant& copies)
{
    m_copies = copies;
}

void ReportEngine::setDestination(const QVariant& destination)
{
    m_destination = destination;
}

void ReportEngine::setPrintFileType(int code)
{
    m_printFileType = code;
}

void ReportEngine::setDataFiles(int index, const QString& path)
{
    if (index < 0 || index > 255)
        return;
    while (m_dataFiles.size() <= index)
        m_dataFiles.append(QString());
    m_dataFiles[index] = path;
}

bool ReportEngine::setAction(int action)
{
    return action == 1 ? run() : true;
}

void ReportEngine::setDefaultPreviewHandler(PreviewHandler handler)
{
    defaultPreview() = std::move(handler);
}

int ReportEngine::copiesFrom(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    qint64 n = 0;
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString().trimmed();
        if (s.isEmpty() || s.size() > 3)
            return 0;
        for (QChar c : s) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return 0;
        }
        n = s.toInt();
    } else {
        bool ok = false;
        const double d = value.toDouble(&ok);
        if (!ok || d != double(qint64(d)))
            return 0;
        n = qint64(d);
    }
    return n >= 1 && n <= 999 ? int(n) : 0;
}

bool ReportEngine::fail(ReportError code, const QString& text)
{
    m_failure.set(code, text);
    return false;
}

bool ReportEngine::run()
{
    m_failure = ReportFailure{};

    int destination = ToWindow;
    if (m_destination.isValid() && !m_destination.isNull() && !(m_destination.typeId() == QMetaType::QString && m_destination.toString().isEmpty())) {
        bool ok = false;
        destination = m_destination.toInt(&ok);
        if (!ok || destination < ToWindow || destination > ToFile)
            return fail(ReportError::UnknownDestination,
                        QStringLiteral("The destination \"%1\" is not known; it must be 0 (the window), 1 (the printer) or 2 (a file).")
                            .arg(m_destination.toString()));
    }

    int copies = 1;
    if (destination == ToPrinter && m_copies.isValid()) {
        copies = copiesFrom(m_copies);
        if (copies == 0)
            return fail(ReportError::BadCopies,
                        QStringLiteral("The number of copies \"%1\" is not a whole number from 1 to 999, so nothing was printed.")
                            .arg(m_copies.toString()));
    }
    int fileType = kDefaultFileType;
    QString outputPath;
    if (destination == ToFile) {
        if (m_printFileType.isValid())
            fileType = m_printFileType.toInt();
        if (!isFileType(fileType))
            return fail(ReportError::UnknownFileType,
                        QStringLiteral("The output file type %1 is not known, so no file was written. The types are 0 (Record "
                                       "Format), 1 (Tab Separated), 2 (Text Format), 3 (DIF Format), 4 (Comma Separated) and 6 "
                                       "(Tab Separated Text).")
                            .arg(fileType));
        if (m_printFileName.trimmed().isEmpty())
            return fail(ReportError::NoOutputFileName,
                        QStringLiteral("No output file has been named, so the report cannot be written to a file."));
        // "~/" at the start means the home folder, as everywhere on Linux.
        QString name = m_printFileName;
        if (name.startsWith(QLatin1String("~/")))
            name = QDir::homePath() + name.mid(1);
        outputPath = QFileInfo(name).absoluteFilePath();
    }

    if (m_reportFileName.isEmpty())
        return fail(ReportError::NoTemplateNamed, QStringLiteral("No report template has been named, so no report can run."));
    const QString templatePath = QFileInfo(m_reportFileName).absoluteFilePath();
    ReportTemplate t;
    QString error;
    if (!ReportTemplate::load(templatePath, &t, &error))
        return fail(QFileInfo::exists(templatePath) ? ReportError::TemplateMalformed : ReportError::TemplateMissing, error);

    auto data = std::make_unique<ReportData>();
    const QString database = m_dataFiles.value(0);
    if (!data->open(database.isEmpty() ? QString() : QFileInfo(database).absoluteFilePath(), t, m_selectionFormula, &m_failure))
        return false;

    if (destination == ToPrinter && !hasDefaultPrinter())
        return fail(ReportError::NoDefaultPrinter,
                    QStringLiteral("There is no default printer, so the report cannot be printed. Set up a printer as the "
                                   "default, or send the report to the window or to a file."));

    PageContext context;
    context.owner = data->ownerName();
    context.range = data->rangeText();
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    context.printed = now.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    auto doc = std::make_shared<ReportDocument>(std::move(t), std::move(data), context);

    switch (destination) {
    case ToPrinter:
        return printToDefaultPrinter(*doc, copies, &m_failure);
    case ToFile:
        return writeReportFile(*doc, FileType(fileType), outputPath, &m_failure);
    default: {
        const PreviewHandler& show = m_preview ? m_preview : defaultPreview();
        if (!show)
            return fail(ReportError::NoPreview, QStringLiteral("This program has no preview window for reports."));
        if (!doc->paginate(true, &m_failure))
            return false;
        if (!show(doc, &error))
            return fail(ReportError::NoPreview, QStringLiteral("The report could not be shown: %1.").arg(error));
        return true;
    }
    }
}

} // namespace tallicor::reports
