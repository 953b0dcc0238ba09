/*
 * Maps the record to the JSON keys the mail templates read; a key renamed here has to be renamed
 * in the templates too.
 */
#include "mailsvc/webmail/mail_vhost_record.hpp"

namespace tamrel::mailsvc {

Json mailTemplateData(const MailVhostRecord& r) {
    return Json{{"Host", r.host},     {"Base", r.base},         {"Socket", r.socket},
                {"Cert", r.certPath}, {"Key", r.keyPath},       {"HasCert", r.hasCert},
                {"SOGo", r.sogo},     {"Expires", r.expires},   {"Listen", r.listen},
                {"Assets", r.assets}, {"Agent", r.agentAddress}};
}

}  // namespace tamrel::mailsvc
