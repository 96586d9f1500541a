#pragma once

#include <QMetaEnum>
#include <QObject>

// Interface languages known to the launcher and the installer. The language
// name sent to the service is the key with "_" turned into "-".
class LanguageData : public QObject
{
    Q_OBJECT
public:
    enum Type { zh_cn = 0, zh_tw, jp, ko, en, de_de, fr_fr, th_th, es_la, pt_br, it_it, id_id };
    Q_ENUM(Type)

    static QString name(Type type)
    {
        const char *key = QMetaEnum::fromType<Type>().valueToKey(type);
        return key ? QString::fromLatin1(key).replace('_', '-') : QString();
    }
};
