#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

class ServiceConfig;

// The report form as the telemetry library sends it: fields in ascending key
// order, signed with the deployment's client key.
using ReportFields = QList<QPair<QByteArray, QByteArray>>;

ReportFields reportFields(const ServiceConfig &config, const QByteArray &tlog, const QByteArray &timestamp);
QByteArray reportFormBody(const ReportFields &fields);
