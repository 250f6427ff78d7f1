#pragma once

#include <QImage>
#include <QString>

/// Reads a status picture from its file, anew at every call: pictures are
/// never cached, so a picture replaced on disk shows at the next change.
class PictureReader
{
public:
    /// @p folder holds stop.bmp, go.bmp and pause.bmp.
    explicit PictureReader(QString folder);
    virtual ~PictureReader() = default;

    /// The picture in @p fileName of the folder, or a null image when the file
    /// is missing, unreadable or not a bitmap.
    virtual QImage read(const QString &fileName);

    QString folder() const { return m_folder; }

    /// The folder fixed when the program was built, resolved against the
    /// executable's folder when it is relative.
    static QString builtInFolder();

private:
    QString m_folder;
};
