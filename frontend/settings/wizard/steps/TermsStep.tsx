import type { MouseEvent } from 'react';
import { openExternalUrl } from '../../../shell/openExternalUrl';
import { licenceAgreementPageUrl } from '../../../shell/serviceOrigins';
import { LogoMark } from '../../../shell/sidebar/LogoMark';
import { theme } from '../../../shell/theme';
import { wizardStyles } from '../wizardStyles';

export function TermsStep({ onAgree }: { onAgree: () => void }) {
  const openLicence = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    openExternalUrl(licenceAgreementPageUrl);
  };
  return (
    <div style={{ textAlign: 'center' }}>
      <div style={{ display: 'flex', justifyContent: 'center', marginBottom: 20 }}>
        <LogoMark isThinking={false} size={48} />
      </div>
      <h1 style={{ ...wizardStyles.heading, fontSize: 28, fontWeight: 800 }}>Welcome to Kestrune</h1>
      <p style={{ ...wizardStyles.subtitle, marginTop: 12 }}>
        By continuing, you agree to the{' '}
        <a
          href={licenceAgreementPageUrl}
          data-testid="terms-eula-link"
          style={{ color: theme.accent, textDecoration: 'underline', cursor: 'pointer' }}
          onClick={openLicence}
        >
          Terms and Conditions
        </a>
        .
      </p>
      <button
        type="button"
        data-testid="terms-agree-btn"
        style={{ ...wizardStyles.primary, ...wizardStyles.wide, marginTop: 28 }}
        onClick={onAgree}
      >
        I Agree
      </button>
    </div>
  );
}
