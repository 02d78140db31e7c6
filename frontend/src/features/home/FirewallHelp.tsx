// The help shown when a firewall blocks the connection, with the fix where
// the platform offers one.
import { useEffect, useState } from 'react';
import { fixFirewallAndRetry, reconnectNow } from '../../app/actions';
import { api } from '../../backend';
import { useT } from '../../i18n/translate';
import { Button } from '../../ui/controls';

interface FwStatus {
  supported: boolean;
  blockedByWindowsFirewall: boolean;
  blockRules: string[];
  hasAllowRules: boolean;
}

export function FirewallHelp() {
  const t = useT();
  const [st, setSt] = useState<FwStatus | undefined>();
  const [fixing, setFixing] = useState(false);
  useEffect(() => {
    let live = true;
    Promise.resolve()
      .then(() => api().FirewallStatus())
      .then((s: FwStatus) => live && setSt(s))
      .catch(() => live && setSt({ supported: false, blockedByWindowsFirewall: false, blockRules: [], hasAllowRules: false }));
    return () => {
      live = false;
    };
  }, []);
  const fix = async () => {
    setFixing(true);
    try {
      await fixFirewallAndRetry();
    } finally {
      setFixing(false);
    }
  };
  return (
    <div className="firewall-help">
      {st?.supported && st.blockedByWindowsFirewall && st.blockRules.length ? <p>{t('firewall.rules', { rules: st.blockRules.join(', ') })}</p> : null}
      {st && !st.blockedByWindowsFirewall ? <p>{t(st.supported ? 'firewall.thirdParty' : 'firewall.otherOs')}</p> : null}
      <div className="row gap8">
        {st?.supported ? (
          <Button variant="primary" busy={fixing} onClick={fix}>
            {t('firewall.fix')}
          </Button>
        ) : null}
        <Button disabled={fixing} onClick={() => void reconnectNow()}>
          {t('home.tryAgain')}
        </Button>
      </div>
      {st?.supported ? <p className="muted small">{t('firewall.uacHint')}</p> : null}
    </div>
  );
}
