// The build settings the front end reads from Vite's env; unset means the release value.
interface ImportMetaEnv {
  readonly VITE_KESTRUNE_SIGN_IN_ORIGIN?: string;
  readonly VITE_KESTRUNE_WEBSITE_ORIGIN?: string;
}
