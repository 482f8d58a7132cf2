// The maker's origins the page calls or opens. They are build settings (Vite env variables, set
// when the front end is built); the defaults are the release values, the same as the desktop
// host's in cmake/BuildSettings.cmake.

function originSetting(value: string | undefined, releaseValue: string): string {
  const given = value?.trim().replace(/\/+$/, '');
  return given ? given : releaseValue;
}

/** The sign-in service: the page signs the user in against it directly, cross-origin. */
export const signInServiceOrigin = originSetting(import.meta.env.VITE_KESTRUNE_SIGN_IN_ORIGIN, 'https://auth.kestrune.dev');

/** The maker's web site: documentation, terms and privacy pages, opened with the system. */
export const webSiteOrigin = originSetting(import.meta.env.VITE_KESTRUNE_WEBSITE_ORIGIN, 'https://kestrune.dev');

export const docsPageUrl = `${webSiteOrigin}/docs`;
export const termsPageUrl = `${webSiteOrigin}/terms`;
export const privacyPageUrl = `${webSiteOrigin}/privacy`;
/** The licence agreement a new user accepts on the set-up wizard's first page. */
export const licenceAgreementPageUrl = `${webSiteOrigin}/eula`;
/** The public changelog, named in an update offer that comes without release notes. */
export const changelogPageUrl = `${webSiteOrigin}/changelog`;
export const releaseNotesPageUrl = `${webSiteOrigin}/releases`;
/** Where people report problems to the maker. */
export const supportPageUrl = `${webSiteOrigin}/support`;
/** The maker as the About dialog's footer names it. */
export const makerName = 'Kestrune Labs';
