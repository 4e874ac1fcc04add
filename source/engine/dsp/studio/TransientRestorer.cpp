#include "engine/dsp/studio/TransientRestorer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace quorvane::studio
{

namespace
{
    // Bins per band at an FFT of 1024 (about 43 Hz a bin): single bins in the lows, where a kick's
    // and a bass's notes are, widening to about 2 kHz at the top. The bins have the same width at
    // every rate (the FFT grows with it), so the same counts serve all.
    constexpr int bandWidths[] = { 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 6, 6,
                                   6, 8, 8, 8, 12, 12, 12, 16, 16, 16, 24, 24, 24, 32, 32, 32, 48, 48, 48, 38 };
    static_assert (sizeof (bandWidths) / sizeof (bandWidths[0]) == TransientRestorer::numBands);

    constexpr float energyFloor = 1.0e-12f;   // -120 dB: below it a band counts as silent
    constexpr float clipRange = 10.0f;        // ln of energy: level differences beyond 43 dB say no more
    constexpr float levelSpan = 13.8f;        // ln of energy: 60 dB, the depth below a frame's loudest band that counts
    constexpr float maxBoost = 1.4f;          // the gains' range, ln of amplitude: +12 dB ...
    constexpr float maxCut = 2.5f;            // ... and -22 dB
    constexpr float steadyBelow = 0.23f;      // ln of energy, 1 dB: a band that swings less is left alone ...
    constexpr float steadyFrom = 0.69f;       // ... and one that swings 3 dB or more is restored in full

    // BEGIN WEIGHTS
    // The regression's weights, as fitted by bench/transient/model.py and written by export.py:
    // one row of numHidden per input, the inputs' normalisation folded in.
    constexpr float inputWeights[] = {
        0.410843939f, 0.289405882f, 0.0184293911f, -0.463474751f, -0.065682143f, -0.123588637f, 0.318274438f, -0.204014972f,
        0.0228954349f, -0.0103987288f, 0.016877953f, 0.525372565f, 0.0864108428f, 0.0843878239f, -0.0145539138f, 0.0175266042f,
        -0.401409209f, 1.41191077f, 0.122632235f, 0.270444542f, -0.105689064f, 0.198744029f, 0.0162600335f, -0.0360179618f,
        -0.0464784503f, 0.253193587f, 0.53866446f, -0.139403671f, -0.232350096f, 0.381473482f, 0.00975426007f, 0.295903027f,
        -0.0837986767f, 0.130028918f, 0.0102082565f, -0.0415583812f, -0.00737080071f, 0.00444805017f, 0.321919262f, 0.0110412808f,
        -0.117838606f, -0.0299554821f, 0.0237805247f, -0.118932158f, 0.167159632f, 0.306889385f, -0.038227994f, 0.0223976728f,
        0.0328036658f, 0.393680304f, 0.374509096f, -0.0295204278f, 0.0303245373f, 0.303317606f, -0.00750954868f, -0.247568533f,
        -0.0391557664f, -0.0451101512f, -0.246178001f, 0.116418324f, -0.114817157f, -0.123314694f, 0.41609475f, 0.552095711f,
        0.038510967f, -0.310179412f, 0.133568868f, 0.174388349f, 0.00815423671f, 0.0863999352f, -0.0140013546f, -0.0500800014f,
        -0.0715970993f, -0.0701067895f, 0.00428138254f, -0.168932363f, 0.228433833f, 0.0112684099f, 0.2363379f, -0.0396121182f,
        0.142086208f, 0.0309238341f, -0.181319267f, 0.031837754f, 0.0312618352f, -0.0848866552f, 0.0488556735f, -0.164570928f,
        0.000186666803f, 0.0308161657f, -0.14019236f, 0.311140567f, 0.129630864f, -0.0691076219f, -5.86627139e-05f, 0.301999003f,
        -0.0140074417f, -0.192975044f, -0.045660492f, 0.200428352f, -0.0118340878f, -0.0318360962f, 0.0333124101f, 0.109368369f,
        0.20169048f, 0.0160883591f, 0.0174510013f, -0.152513564f, 0.136822626f, 0.0805546194f, 0.361491024f, 0.0225450322f,
        0.654638946f, -0.430526078f, -0.121915363f, 0.481686383f, 0.122201212f, -0.128064156f, -0.00722868973f, 0.160416663f,
        -0.00452647405f, -0.0879218057f, -0.0785294026f, -0.0462322943f, -0.0442068987f, -0.212907419f, -0.0161191951f, 0.108088978f,
        0.173426121f, 0.075350076f, -0.079078652f, 0.143042475f, -0.0522760376f, -0.0225178879f, -0.0639794618f, 0.176888227f,
        0.122422747f, 0.0106945643f, -0.00210148655f, -0.012926911f, 0.217116565f, -0.129887879f, 0.204923406f, -0.0466697514f,
        0.344709128f, 0.0137080252f, -0.019409515f, 0.215495974f, -0.055354625f, -0.0177384019f, 0.0236656461f, -0.0420065299f,
        -0.0560366809f, -0.0349219516f, -0.00925977435f, -0.0184128601f, 0.201217607f, -0.167526558f, 0.143487826f, -0.18942064f,
        0.128170505f, 0.0493321642f, -0.0480547324f, 0.0728285164f, -0.0288110748f, 0.012190626f, -0.00687167281f, -0.0822423026f,
        0.400492638f, -0.00495702121f, -0.0131764505f, -0.125388086f, -0.111097373f, -0.121870898f, 0.0363257192f, 0.00180666277f,
        -0.01163135f, -0.0100658182f, -0.0136213684f, 0.192682281f, -0.0485365056f, -0.0382732712f, -0.0101825055f, -0.0342168845f,
        0.0519426353f, -0.103067689f, 0.270317674f, -0.131879121f, 0.0125316894f, -0.17458792f, -0.048781164f, -0.283978939f,
        -0.0553559549f, 0.0228206869f, 0.0310733374f, -0.0359254181f, 0.0679070652f, 0.1011943f, -0.0505389534f, -0.0752562881f,
        0.162768915f, 0.0360241346f, -0.00897888001f, -0.0984361395f, -0.130671993f, -0.0812747404f, 0.0955355763f, -0.0794721991f,
        -0.0633154139f, 0.180405736f, 0.0834733173f, 0.158727169f, 0.0165430345f, 0.147103697f, -0.0208075475f, 0.147614509f,
        0.00809865817f, -0.165971369f, 0.0161628034f, -0.160323843f, -0.0122571951f, -0.177044168f, 0.153321818f, -0.138657734f,
        0.0223082062f, -0.0829312801f, -0.0200280175f, -0.0784491375f, 0.0591809191f, -0.0507172793f, -0.113680944f, -0.0237755477f,
        0.166034952f, 0.00596418744f, -0.066069372f, -0.0915851668f, -0.273318142f, -0.0802166462f, -0.0603527613f, 0.0404332764f,
        -0.206161618f, 0.0119867045f, -0.0219848454f, 0.201373324f, -0.00962577667f, -0.116050884f, -0.0534810536f, 0.263917238f,
        0.00769816712f, -0.0894210041f, 0.159975171f, -0.0133824153f, 0.123122275f, -0.138088778f, 0.0789581314f, 0.0250953138f,
        -0.00517941266f, -0.096536234f, -0.0485226698f, -0.209053427f, -0.0674458221f, -0.0715743452f, -0.0868923888f, 0.00879031699f,
        0.245371357f, 0.0210510176f, 0.012585545f, -0.131092891f, 0.0644791052f, -0.185964048f, 0.0255397558f, 0.0159228314f,
        0.0514005721f, -0.001472353f, -0.0505517758f, 0.358312488f, -0.0372177176f, -0.114294998f, 0.0294392891f, 0.20142144f,
        0.00613836246f, 0.00829650834f, 0.141563907f, 0.0586997494f, -0.0251738504f, -0.171728551f, 0.111500062f, 0.115425318f,
        0.0848295987f, -0.079723388f, -0.0630132183f, -0.133528441f, 0.0896124318f, 0.000586283568f, 0.00513182394f, -0.0759980157f,
        0.137752876f, -0.0238091797f, 0.07272733f, -0.0576183945f, 0.0483782738f, 0.0414122604f, 0.0731269717f, 0.0213281792f,
        0.173735127f, -0.00565570779f, 0.0199837107f, 0.151318043f, 0.0291364975f, 0.0410555154f, 0.00421372941f, 0.147490397f,
        -0.000941715145f, -0.0320211649f, 0.157636106f, -0.0406316705f, -0.0839550346f, -0.235852361f, -0.0452411622f, -0.0985707045f,
        0.0829569846f, -0.144901603f, 0.0386100672f, 0.117961824f, -0.0361828096f, -0.0754636675f, 0.0331661999f, 0.0228215251f,
        -0.0408711657f, -0.0194327869f, -0.0225976594f, 0.0183179323f, 0.12232922f, 0.0437345393f, 0.0641823635f, -0.0166597683f,
        0.247358561f, 0.0331585594f, 0.0685662404f, 0.0236351844f, 0.035612531f, 0.0101078227f, -0.0175248533f, -0.0100496719f,
        -0.0358268991f, -0.0411455221f, 0.141340703f, -0.131834328f, 0.0569107011f, 0.0080235526f, -0.0802548826f, -0.222377598f,
        0.0526994914f, -0.00475423969f, -0.000352415023f, -0.107376799f, 0.0118272379f, 0.0649256408f, -0.0250275731f, 0.0214006715f,
        -0.0435584672f, 0.0277166776f, -0.0144892186f, -0.018192675f, 0.0306578632f, 0.106247224f, -0.116155796f, 0.010890997f,
        0.0386132486f, -0.128731087f, -0.012291532f, 0.111660853f, 0.0251485147f, -0.0048640687f, 0.010465282f, -0.0513626821f,
        0.0102167465f, -0.219883725f, 0.0757562444f, 0.0394577868f, 0.0297035743f, 0.0499399193f, -0.0836470798f, -0.217617273f,
        -0.0197303928f, -0.0441493466f, -0.0203229766f, -0.0652895272f, -0.0231283549f, -0.0103258081f, 0.00903067552f, 0.00686711026f,
        -0.00732362457f, -0.0361119546f, 0.0149276648f, 0.045667585f, 0.138249978f, -0.0401937924f, -0.121856697f, -0.0382677019f,
        -0.026528703f, -0.0417299084f, -0.072135061f, 0.0509527698f, -0.0272595752f, 0.0562721156f, -0.022147838f, -0.0905931816f,
        0.0203686245f, -0.201503977f, -0.0189487506f, 0.0326811336f, 0.026750451f, 0.0374506302f, 0.0112741729f, -0.00359353796f,
        0.00702914735f, -0.0601690002f, -0.0746497139f, 0.0388162173f, 0.00563396653f, 0.0192604568f, -0.0493085496f, 0.00403291918f,
        0.032845974f, -0.00928625744f, 0.0172540937f, 0.00701784249f, 0.126074836f, 0.147026598f, -0.114603125f, 0.0321666822f,
        0.0244437587f, 0.0425459258f, -0.0424503759f, 0.0905336961f, -0.0205461998f, -0.0293645971f, -0.0285508204f, -0.139844269f,
        -1.3098519e-05f, -0.0775596201f, -0.0194898937f, 0.0620637201f, -0.042785231f, -0.021797752f, -0.0256207213f, -0.0459530242f,
        -0.0819478333f, 0.0389060304f, 0.0261958167f, -0.0291259214f, -0.0070525906f, -0.0162876435f, 0.0176815428f, -0.0189355649f,
        0.0143353427f, -0.00740464265f, -0.0115233343f, -0.0287089925f, -0.180805594f, 0.137112096f, -0.0996000245f, 0.0123093966f,
        -0.0413464829f, 0.00503194053f, 0.0867112875f, -0.0409678817f, 0.036466036f, -0.00927344617f, 0.0078717228f, -0.124905214f,
        -0.0530393384f, 0.104934119f, -0.0455279537f, -0.0224282742f, -0.0668131411f, 0.0084242383f, 0.0838989019f, -0.00746251969f,
        -0.164694518f, 0.00865507778f, -0.0292019732f, 0.00249439804f, 0.0028788771f, 0.0297791921f, 0.0165474359f, -0.00259715528f,
        -0.116336726f, 0.0151778255f, -0.00602832017f, -0.0824224576f, -0.360986948f, 0.0870363116f, -0.337839901f, -0.0206439476f,
        -0.094784826f, -0.0426733941f, 0.105642207f, -0.198076054f, -0.0156396627f, -0.0130240694f, 0.0111735687f, -0.25985387f,
        0.0379985049f, 0.343671203f, -0.0954264179f, 0.185293928f, -0.0929896906f, -0.0632366017f, 0.175610751f, 0.0233729109f,
        0.349396199f, 0.209867164f, -0.0761666447f, 0.165247068f, -0.156836674f, -0.0476970188f, 0.256028652f, 0.054503236f,
        0.211162657f, 0.010818121f, 0.099753432f, 0.0140921548f, 0.133240879f, -0.0847929195f, 0.201444522f, 0.0186603535f,
        -0.0547456555f, -0.269809693f, 0.131236807f, 0.529340029f, -0.00197429513f, -0.285043478f, 0.0969356075f, -0.00501081161f,
        -0.0241977368f, -0.0139941359f, -0.00943062268f, -0.236625537f, 0.0140223848f, -0.0769993216f, 0.445545018f, -0.0944200531f,
        -0.148123592f, -0.086170733f, 0.0247144457f, -0.0909345448f, 0.0222852416f, 0.0334411003f, -0.142082527f, 0.0815043151f,
        0.18711552f, -0.0233876817f, 0.0111007048f, -0.824873924f, 0.0317945704f, -0.564189196f, 0.171420842f, -0.0171825308f,
        -0.244135007f, -1.11943281f, -1.40648222f, 0.304409504f, 0.0408997647f, 0.343223691f, -0.0040389346f, 0.0159495622f,
        0.0222450774f, -0.761966944f, -0.0240436457f, 0.359600693f, 0.648589313f, -0.832033098f, -1.27862346f, 0.399837762f,
        -0.0205426924f, 0.12823005f, 0.0420050994f, -0.0265792571f, 0.00489379698f, 5.45663461e-05f, 0.0799816921f, 0.00429650862f,
        -0.0685040504f, -0.00704434561f, -0.000135078852f, 0.0151064545f, -0.00301905652f, 0.071870327f, -0.0213456415f, -0.0270086508f,
        -0.0574859791f, 0.138573542f, 0.0717919618f, 0.052466888f, 0.00507381139f, 0.0365855806f, 0.0053606038f, -0.021757571f,
        -0.0158509631f, 0.0225608665f, 0.00569653697f, -0.0132846087f, -0.0551273972f, 0.00330888736f, 0.0516251326f, 0.0441834107f,
        0.0617990568f, 0.0212273411f, 0.00265836972f, 0.0335681513f, -0.000375244563f, 0.0136552714f, 0.0483450741f, 0.0123491837f,
        -0.0465578474f, -0.0327689648f, -0.00396382948f, 0.0978019089f, 0.0393774472f, 0.0700882897f, 0.00524321059f, 0.00660543703f,
        0.0330768675f, 0.0248150826f, 0.0274071842f, 0.0781982169f, 0.0136774061f, 0.0750025436f, 0.0114084687f, -0.0128956921f,
        0.00173826073f, -0.0323827788f, 0.0103294784f, -0.0962959453f, 0.0616233796f, 0.061326541f, 0.064218007f, 0.0721184984f,
        -0.0649215057f, -0.0263459925f, 0.0929122642f, 0.0256271027f, 0.0035789893f, -0.00745189236f, -0.0107394299f, -0.0316163264f,
        -0.00530907046f, 0.00697483122f, -0.00413215254f, 0.00124633452f, 0.102187321f, 0.0349570699f, -0.033441931f, -0.00792967528f,
        -0.13288562f, -0.113823205f, -0.105282605f, 0.0326468907f, 0.000931119488f, 0.249380663f, -0.0257185362f, -0.00634999946f,
        0.0122235101f, 0.0187628083f, 0.32443732f, 0.0686741546f, 0.0206457917f, 0.0376259238f, 0.138759568f, 0.138038486f,
        0.233892098f, 0.561550498f, -0.0178195052f, -0.0981578082f, 0.0385677181f, 0.00403615786f, -0.0382997505f, 0.0845667049f,
        -0.127934203f, -0.0463604927f, -0.013945519f, -0.0223363657f, -0.170707405f, -0.0806785524f, -0.0475020148f, -0.0323836394f,
        -0.156010643f, 0.634221435f, 0.0445472412f, -0.0424160734f, 0.0136960838f, 0.163185626f, 0.071991168f, 0.0706717223f,
        -0.0197664294f, -0.0650284886f, 0.2000819f, -0.0367005132f, -0.180724964f, 0.0303916708f, -0.162935629f, -0.0307767857f,
        0.0941156298f, -0.205722407f, -0.0106127486f, -0.0807310268f, -0.0188656952f, 0.032114163f, -0.193967327f, 0.00155281147f,
        0.0203108247f, -0.0301318448f, -0.0206005648f, -0.0391861573f, 0.0752548054f, -0.0862652585f, 0.111562066f, 0.0422996283f,
        0.322461605f, -0.0551608913f, -0.0838016719f, 0.148493648f, -0.0115633216f, 0.357483476f, -0.0492998548f, 0.0401666239f,
        0.0324453153f, -0.211875468f, -0.145111248f, 0.0175821781f, 0.211132646f, 0.0379665643f, -0.226803049f, 0.147958085f,
        -0.00278805895f, -0.190822005f, 0.0964261219f, -0.152696759f, -0.0135705108f, 0.0129682794f, -0.0464205779f, 0.0371386409f,
        0.118137971f, 0.0442900211f, 0.0244112369f, -0.125442564f, 0.0345074236f, -0.0453008451f, -0.0422637872f, 0.0599449761f,
        0.0915342048f, 0.0120453695f, 0.156995922f, 0.305541247f, 0.0191718396f, 0.0144163892f, -0.0353942513f, -0.105093829f,
        0.0173279047f, 0.122777842f, 0.198781952f, 0.101794183f, -0.216659829f, -0.0117625156f, 0.194891095f, 0.00464056758f,
        -0.0628807396f, 0.447302252f, 0.0446398556f, 0.454310358f, 0.0289150216f, 0.0398027152f, -0.0130864009f, 0.0801491812f,
        -0.41646862f, -0.0352213457f, 0.0299072824f, -0.157003194f, -0.0973385572f, -0.585070431f, 0.0979467034f, -0.018081272f,
        -0.232414186f, 0.139705762f, 0.0949036777f, -0.689280152f, -0.118246481f, -0.213399962f, 0.0874757618f, 0.215916783f,
        -0.0735315382f, -0.133720383f, -0.416090429f, 0.0626342893f, 0.013463378f, 0.102144226f, 0.205879778f, 0.609357893f,
        -0.0323095992f, 0.465712696f, 0.018143855f, -0.129099265f, 0.0183282699f, 0.0116092181f, -0.0439627729f, 0.0207231268f,
        0.0267326906f, -0.0593706444f, -0.036130283f, 0.167873025f, -0.043673519f, 0.0536296405f, -0.010229432f, -0.00517728273f,
        0.108483262f, 0.123365767f, -0.0744849369f, -0.392292589f, 0.0433399677f, -0.0574749634f, -0.002269994f, -0.111553371f,
        0.0360173397f, 0.200754747f, -0.0664897338f, -0.0237238482f, -0.283157825f, 0.091809094f, -0.0272361748f, 0.0114476299f,
        0.483987629f, -0.962855101f, 0.503029466f, 0.0924310461f, -0.0774948522f, 0.147568613f, -0.140402198f, 0.0791517943f,
        0.149931669f, -0.179917455f, -0.0222072229f, -0.164409176f, 0.151317641f, -0.063861385f, 0.169412807f, 0.0691470802f,
        -0.331317574f, -0.00819917023f, -0.292423099f, 1.07182693f, -0.01196496f, -0.0634671152f, 0.124207534f, -0.77223289f,
        -0.0910686031f, -0.357374996f, -0.111594647f, -0.180282801f, 1.26139081f, 0.149340808f, 0.0912797898f, 0.242732823f };
    constexpr float frameWeights[] = {
        -2.2125988f, 3.01577497f, -0.375080734f, -0.846532464f, -0.00764609687f, 0.271691918f, -2.60169148f, 0.575955629f,
        -3.10124516f, 0.309368491f, 0.0458468683f, -6.97043037f, -5.30708218f, -3.85514307f, 1.31238258f, -0.121899098f,
        -1.73180902f, 0.458506256f, -2.32423067f, -2.79544544f, 0.152873918f, -3.21447301f, -0.40753752f, 0.306550354f,
        -0.367384344f, -0.5797472f, 0.683128953f, 7.17543507f, 4.14312696f, -0.0429586731f, -0.22506687f, -0.276277125f,
        -0.93497473f, 2.96502995f, -0.182153001f, -3.16519833f, -0.250100195f, 0.24812144f, -1.43163812f, -0.215265021f,
        -1.53622758f, -0.168336183f, 0.118238136f, -5.11828852f, -0.308505327f, -3.52792788f, 0.690849841f, -0.0057159448f,
        -0.504106343f, 0.111180916f, -2.5053916f, -0.815254629f, -0.0162412245f, -3.22779059f, -0.184499994f, 0.640637338f,
        -0.223723382f, 0.0136030372f, 1.10546136f, 5.5372591f, 4.32549715f, 0.0260810368f, 0.278402358f, 2.49814558f,
        0.471339852f, -0.159377709f, 0.00419112202f, -2.35502124f, 0.235331386f, 0.85378176f, 0.0083201956f, -0.0478597246f,
        0.301498979f, -0.187811583f, -0.120465748f, 0.606138527f, -1.61164868f, 0.245162815f, 0.400385648f, 0.548911929f,
        2.59495115f, -2.38979173f, -2.05352616f, -0.758227944f, -0.0331447199f, 0.509710729f, 0.0296996348f, -0.08634267f,
        0.162284076f, -0.287928164f, 1.26398385f, 0.642750084f, 1.5765729f, 1.48581016f, -0.78965652f, 2.41889668f,
        0.381777614f, 0.96699506f, 0.624996185f, 0.687146544f, 0.0222967528f, -0.320167512f, -0.115025498f, 0.0177667122f,
        -0.422871679f, 0.3618384f, -0.0821323022f, -0.372067004f, 0.264189422f, -1.07190788f, 0.188158885f, -0.27831459f,
        -2.0081389f, -0.620062053f, -2.12245965f, 0.844781816f, -0.110247374f, 0.682409048f, 0.480457038f, -0.38286534f,
        -0.110599913f, -0.16177991f, -0.671640217f, -0.556521833f, 2.29809499f, 1.50550592f, -1.16054583f, 0.768873036f,
        1.40743291f, -1.76510847f, -0.16339843f, 0.101982214f, -0.00279928022f, -0.0365497358f, 0.284855276f, -0.130421072f,
        -0.421134114f, -0.109137647f, 0.0281368904f, 0.534199774f, 0.749400973f, -0.877092183f, 0.0341910087f, 0.0497992262f,
        -0.43507573f, -0.134411484f, -1.46380711f, 0.612126946f, -0.178850636f, -0.722835422f, -0.148089692f, -0.843873262f,
        0.112789661f, -0.51593107f, -0.258838296f, -0.56356144f, 2.77896523f, 1.37761998f, -0.739633977f, -0.84830755f,
        -1.57013524f, -0.806328773f, 0.331962645f, 0.150197834f, 0.0086848801f, -0.0309425443f, 2.45801568f, 0.0666250214f,
        -0.499971807f, 0.0237628277f, 0.0752396137f, 1.09219623f, 0.454946995f, 0.676098406f, 0.915192008f, -0.0857050642f,
        -1.75215423f, -0.287869573f, -1.78567588f, 0.714979112f, 0.0206049159f, 1.65822446f, 0.25091064f, -0.129541785f,
        -0.19525364f, -0.307376027f, -0.829138458f, -0.204548076f, -0.0620638356f, 1.03979337f, -1.27751136f, 0.441738278f,
        -1.64027441f, -1.70335448f, 0.577440619f, 2.19056058f, -0.00813725498f, 0.012308077f, -1.15816832f, -0.144099891f,
        -0.0388525017f, -0.102627903f, -0.0496044718f, 0.52311933f, 1.09363377f, 1.69713974f, -0.521604657f, 0.0763708428f,
        0.697369397f, 0.217412919f, 0.439867079f, 0.90473336f, -0.0164245795f, -0.217374116f, -0.0228653457f, -0.240039736f,
        0.0454899371f, -0.256727934f, -0.829757929f, 0.00892034639f, -0.654463589f, 1.0609051f, -0.0152460663f, 1.31395149f,
        -0.045459576f, -0.772288799f, -0.447742611f, 1.32335818f, -0.0886215419f, 0.139392033f, -1.39404583f, 0.333011389f,
        0.110009208f, -0.00962899812f, 0.183349714f, 0.40620324f, 1.12334669f, 0.284221917f, 0.185120478f, 0.0487910844f,
        -0.801191628f, 2.52714109f, 0.209752545f, 2.09503412f, 0.0896013826f, -0.0258007925f, 0.454164535f, -0.314802647f,
        -0.00366792618f, -0.0674993098f, -0.890866637f, -0.0347770974f, 0.67024678f, 0.873014271f, -0.63160789f, -2.06709266f,
        0.75751251f, 2.24119067f, -0.137298241f, 1.01861906f, -0.108114175f, 0.018722469f, -1.09901285f, 0.158617899f,
        -0.235371009f, -0.0815342441f, 0.0157052353f, 0.382884711f, 0.0572968163f, -0.652259409f, 0.0716690347f, 0.0303113721f,
        -0.550400496f, -0.718854129f, -0.265015692f, -0.154731557f, -0.0695451275f, 2.29759717f, -0.198951617f, -0.0743724033f,
        -0.102530025f, -0.538864374f, -0.257756025f, -0.228404224f, -0.018737115f, 0.746339262f, 1.76478636f, 0.957516313f,
        -0.21127151f, 1.53681731f, -0.321316779f, -1.59186578f, 0.0188894533f, -0.0161058903f, -0.253703684f, -0.00799220707f,
        0.681941569f, 0.125064656f, -0.0426038057f, 0.173114136f, -0.811692953f, 1.37368262f, 0.222736269f, 0.00612419611f,
        -0.0986226127f, -0.0786444321f, -0.226629734f, -2.75021553f, 0.18095611f, 0.198715895f, 0.0179855693f, -0.446677178f,
        0.11117138f, 0.118224092f, -1.66395056f, 0.717184424f, 0.164141685f, 0.158616781f, 0.0439529195f, 0.603314102f,
        -0.589260817f, 3.07462621f, -0.0608390011f, -1.32206297f, 0.0330487937f, -0.0314531736f, 1.74371338f, -0.0601601973f,
        1.83277833f, 0.0748195276f, -0.0749952793f, -0.068564795f, 0.109236114f, 0.0292335879f, -0.0284577664f, -0.0874114335f,
        -0.107785992f, 0.22692664f, 0.0656582937f, -1.95683467f, 0.00294545456f, -1.1516726f, -0.0544176213f, -0.496451885f,
        -0.0746863112f, 2.14500093f, 0.682878315f, 0.485240251f, 0.0449887253f, 0.0839811116f, -1.81135654f, -0.12828289f };
    constexpr float hiddenBias[] = {
        0.0688694715f, 2.7831533f, 0.38101396f, -0.052320838f, 0.0213705152f, -0.0583381057f, 0.282248914f, 0.0990008563f,
        -0.186272383f, -0.275555313f, -0.0608816519f, 1.99612331f, -2.05674911f, 1.12525344f, -0.972415209f, -0.0323350057f,
        1.15862131f, 1.01325095f, 2.22528338f, -3.53133321f, -0.00380286505f, -0.378400743f, 0.0687989295f, -0.638618708f,
        -0.0106106326f, 2.86715841f, -0.617583632f, -1.15108383f, -4.87044907f, 0.170396209f, 1.21533346f, -0.307562888f };
    constexpr float outputWeights[] = {
        0.0406295694f, -0.0422679298f, 0.0191394202f, 0.0298203789f, -0.00101969065f, 0.00509376125f, 0.0304511283f, 0.00533267483f,
        0.0297154635f, -0.00507520977f, 0.000429739623f, -0.0356995985f, -0.0361666046f, 0.021572426f, -0.0389373489f, 0.00039874838f,
        0.0197644401f, 0.0135726472f, -0.0292978901f, 0.0233014096f, -0.00210014242f, 0.0214225408f, 0.005221406f, 0.0415274575f,
        -0.0020110067f, 0.049310796f, -0.0173080601f, 0.0457729287f, 0.0333918035f, 0.0344365165f, 0.0200211909f, -0.0194957629f };
    constexpr float outputBias = 0.0466253795f;
    // END WEIGHTS

    static_assert (sizeof (inputWeights) / sizeof (float) == TransientRestorer::numLocalInputs * TransientRestorer::numHidden);
    static_assert (sizeof (frameWeights) / sizeof (float) == TransientRestorer::numFrameInputs * TransientRestorer::numHidden);

    float clip (float x, float lo, float hi) noexcept { return std::min (hi, std::max (lo, x)); }

    // tanh to within 1e-4 without a library call per hidden unit: a rational (Pade) approximation,
    // clamped to +-1.
    float fastTanh (float x) noexcept
    {
        x = x < -9.0f ? -9.0f : x;
        x = x > 9.0f ? 9.0f : x;
        const auto x2 = x * x;
        const auto p = x * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2)));
        const auto q = 135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f));
        const auto t = p / q;
        return t < -1.0f ? -1.0f : (t > 1.0f ? 1.0f : t);
    }

    // fastTanh over one band's hidden units; four at a time where SSE is there (the compiler will
    // not turn the clamps into min and max by itself while floating-point traps are honoured).
    void tanhInPlace (float* x) noexcept
    {
        static_assert (TransientRestorer::numHidden % 4 == 0);
       #if defined (__SSE2__)
        const auto lo = _mm_set1_ps (-9.0f), hi = _mm_set1_ps (9.0f), one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
        for (int h = 0; h < TransientRestorer::numHidden; h += 4)
        {
            const auto v = _mm_min_ps (hi, _mm_max_ps (lo, _mm_load_ps (x + h)));
            const auto v2 = _mm_mul_ps (v, v);
            const auto p = _mm_mul_ps (v, _mm_add_ps (_mm_set1_ps (135135.0f), _mm_mul_ps (v2, _mm_add_ps (_mm_set1_ps (17325.0f), _mm_mul_ps (v2, _mm_add_ps (_mm_set1_ps (378.0f), v2))))));
            const auto q = _mm_add_ps (_mm_set1_ps (135135.0f), _mm_mul_ps (v2, _mm_add_ps (_mm_set1_ps (62370.0f), _mm_mul_ps (v2, _mm_add_ps (_mm_set1_ps (3150.0f), _mm_mul_ps (v2, _mm_set1_ps (28.0f)))))));
            _mm_store_ps (x + h, _mm_min_ps (one, _mm_max_ps (minusOne, _mm_div_ps (p, q))));
        }
       #else
        for (int h = 0; h < TransientRestorer::numHidden; ++h)
            x[h] = fastTanh (x[h]);
       #endif
    }
}

void TransientRestorer::prepare (const StudioLayout& layout, int numChannels)
{
    hopSize = layout.hopSize;
    numBins = layout.numBins;

    bandStart[0] = 0;
    bandsUsed = 0;
    for (int b = 0; b < numBands; ++b)
    {
        const auto end = std::min (numBins, bandStart[(size_t) b] + bandWidths[b]);
        bandStart[(size_t) b + 1] = end;
        if (end > bandStart[(size_t) b])
            bandsUsed = b + 1;
    }

    // Each bin's gain runs linearly from the centre of the band below it to the next band's, so
    // the gains never step from bin to bin (a step would spread a steady tone into sidebands).
    binBand.assign ((size_t) numBins, 0);
    binWeight.assign ((size_t) numBins, 0.0f);
    for (int k = 0; k < numBins; ++k)
    {
        auto centre = [this] (int b) { return 0.5f * (float) (bandStart[(size_t) b] + bandStart[(size_t) b + 1] - 1); };
        int b = 0;
        while (b + 2 < bandsUsed && centre (b + 1) <= (float) k)
            ++b;
        binBand[(size_t) k] = b;
        binWeight[(size_t) k] = bandsUsed < 2 ? 0.0f : clip (((float) k - centre (b)) / (centre (b + 1) - centre (b)), 0.0f, 1.0f);
    }

    channels.assign ((size_t) std::max (1, numChannels), Channel {});
    for (auto& c : channels)
        c.delayed.assign ((size_t) ((lookAheadFrames + 1) * numBins), {});

    reset();
}

void TransientRestorer::reset() noexcept
{
    const auto silent = std::log (energyFloor);
    for (auto& c : channels)
    {
        for (auto& frame : c.levels)
            frame.fill (silent);
        c.flux.fill (0.0f);
        std::fill (c.delayed.begin(), c.delayed.end(), std::complex<float> {});
    }
    framesSeen = 0;
}

void TransientRestorer::computeLevels (const std::complex<float>* bins, float frameGain, float* levels) const noexcept
{
    const auto scale = frameGain * frameGain;
    float loudest = std::log (energyFloor);
    for (int b = 0; b < numBands; ++b)
    {
        float energy = 0.0f;
        for (int k = bandStart[(size_t) b]; k < bandStart[(size_t) b + 1]; ++k)
            energy += std::norm (bins[k]);
        levels[b] = std::log (energy * scale + energyFloor);
        loudest = std::max (loudest, levels[b]);
    }

    // Further down than 60 dB below the loudest band lies the window's leakage, whose flicker
    // says nothing about the music: it is held at that depth.
    for (int b = 0; b < numBands; ++b)
        levels[b] = std::max (levels[b], loudest - levelSpan);
}

void TransientRestorer::bandGains (const Channel& channel, float amount, float* gains) const noexcept
{
    // The levels of the frames the inputs look at, from historyFrames before the frame leaving now
    // (lookAheadFrames older than the newest) to the newest.
    const auto newest = framesSeen - 1;
    std::array<const float*, levelFrames> frames {};   // frames[historyFrames + d]: the frame d after the one leaving
    for (int i = 0; i < levelFrames; ++i)
    {
        const auto number = newest - lookAheadFrames - historyFrames + i;
        frames[(size_t) i] = channel.levels[(size_t) (((number % levelFrames) + levelFrames) % levelFrames)].data();
    }
    auto at = [&frames] (int offset) { return frames[(size_t) (historyFrames + offset)]; };

    // What the whole frame shows, the same for every band: the spectral flux around it.
    std::array<float, numHidden> frameSum {};
    std::copy (hiddenBias, hiddenBias + numHidden, frameSum.begin());
    for (int i = 0; i < numFrameInputs; ++i)
    {
        const auto number = newest - i;
        const auto x = channel.flux[(size_t) (((number % fluxFrames) + fluxFrames) % fluxFrames)];
        const auto* w = frameWeights + i * numHidden;
        for (int h = 0; h < numHidden; ++h)
            frameSum[(size_t) h] += x * w[h];
    }

    const auto* now = at (0);
    float loudest = now[0];
    for (int b = 1; b < bandsUsed; ++b)
        loudest = std::max (loudest, now[b]);

    alignas (32) float in[numBands][numLocalInputs];
    std::array<float, numBands> gate {};
    for (int b = 0; b < bandsUsed; ++b)
    {
        const auto lo = std::max (0, b - 1), hi = std::min (bandsUsed - 1, b + 1);
        const auto l = now[b];
        auto* x = in[b];
        int n = 0;

        float recentMax = l;
        for (int j = 1; j <= historyFrames; ++j)
        {
            const auto past = at (-j)[b];
            x[n++] = clip (l - past, -clipRange, clipRange);
            recentMax = std::max (recentMax, past);
        }
        for (int d = 1; d <= lookAheadFrames; ++d)
            x[n++] = clip (at (d)[b] - l, -clipRange, clipRange);

        x[n++] = clip (now[lo] - l, -clipRange, clipRange);
        x[n++] = clip (now[hi] - l, -clipRange, clipRange);
        x[n++] = clip (now[lo] - at (-1)[lo], -clipRange, clipRange);
        x[n++] = clip (now[hi] - at (-1)[hi], -clipRange, clipRange);
        x[n++] = clip (now[lo] - at (-4)[lo], -clipRange, clipRange);
        x[n++] = clip (now[hi] - at (-4)[hi], -clipRange, clipRange);
        x[n++] = clip (l - recentMax, -clipRange, 0.0f);
        x[n++] = clip (l - loudest, -2.0f * clipRange, 0.0f) * 0.5f;
        x[n++] = -1.0f + 2.0f * (float) b / (float) (numBands - 1);

        // A band whose level has stayed within 1 dB over all the frames seen is a held tone,
        // left exactly as it is whatever the bands around it do; from 3 dB the regression has
        // its say in full.
        float swing = 0.0f;
        for (int i = 0; i < historyFrames + lookAheadFrames; ++i)
            swing = std::max (swing, std::abs (x[i]));
        // Bands within 10 dB of the floor 60 dB under the loudest are mostly the window's leakage
        // of what is loud: left alone too.
        const auto depth = clip ((levelSpan + l - loudest) / 2.3f, 0.0f, 1.0f);
        gate[(size_t) b] = clip ((swing - steadyBelow) / (steadyFrom - steadyBelow), 0.0f, 1.0f) * depth;
    }

    // The hidden layer for all bands at once, so that the inner loops run over the hidden units.
    alignas (32) float hidden[numBands][numHidden];
    for (int b = 0; b < bandsUsed; ++b)
    {
        if (gate[(size_t) b] == 0.0f)
            continue;
        auto* acc = hidden[b];
        std::copy (frameSum.begin(), frameSum.end(), acc);
        for (int i = 0; i < numLocalInputs; ++i)
        {
            const auto x = in[b][i];
            const auto* w = inputWeights + i * numHidden;
            for (int h = 0; h < numHidden; ++h)
                acc[h] += x * w[h];
        }
        tanhInPlace (acc);
    }

    for (int b = 0; b < bandsUsed; ++b)
    {
        if (gate[(size_t) b] == 0.0f)
        {
            gains[b] = 1.0f;
            continue;
        }
        float z = outputBias;
        for (int h = 0; h < numHidden; ++h)
            z += hidden[b][h] * outputWeights[h];

        const auto logGain = gate[(size_t) b] * fastTanh (z) * (z > 0.0f ? maxBoost : maxCut);
        gains[b] = std::exp (amount * logGain);
    }
}

void TransientRestorer::processFrame (SpectralFrame& frame) noexcept
{
    const auto used = std::min (frame.numChannels, (int) channels.size());
    const auto slots = lookAheadFrames + 1;
    const auto inSlot = (size_t) (framesSeen % slots);
    const auto outSlot = (size_t) ((framesSeen + 1) % slots);   // the frame taken in lookAheadFrames ago
    ++framesSeen;

    const auto levelSlot = (size_t) ((framesSeen - 1) % levelFrames);
    const auto previousSlot = (size_t) ((framesSeen - 2 + levelFrames) % levelFrames);
    const auto fluxSlot = (size_t) ((framesSeen - 1) % fluxFrames);

    for (int c = 0; c < used; ++c)
    {
        auto& channel = channels[(size_t) c];
        auto* bins = frame.bins[c];

        // Follow the music whatever the amount: the newest frame's levels and flux go into the rings.
        auto& levels = channel.levels[levelSlot];
        const auto& previous = channel.levels[previousSlot];
        computeLevels (bins, frame.frameGain, levels.data());
        float rise = 0.0f;
        for (int b = 0; b < bandsUsed; ++b)
            rise += std::max (0.0f, levels[(size_t) b] - previous[(size_t) b]);
        channel.flux[fluxSlot] = rise / (float) bandsUsed;

        auto* incoming = channel.delayed.data() + inSlot * (size_t) numBins;
        auto* leaving = channel.delayed.data() + outSlot * (size_t) numBins;
        std::memcpy (incoming, bins, sizeof (std::complex<float>) * (size_t) numBins);
        std::memcpy (bins, leaving, sizeof (std::complex<float>) * (size_t) numBins);

        if (frame.amount == 0.0f)
            continue;

        std::array<float, numBands + 1> gains {};
        bandGains (channel, frame.amount, gains.data());
        gains[(size_t) bandsUsed] = gains[(size_t) bandsUsed - 1];

        for (int k = 0; k < numBins; ++k)
        {
            const auto b = (size_t) binBand[(size_t) k];
            const auto w = binWeight[(size_t) k];
            bins[k] *= gains[b] + w * (gains[b + 1] - gains[b]);
        }
    }
}

} // namespace quorvane::studio
